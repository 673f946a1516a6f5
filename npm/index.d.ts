// SPDX-License-Identifier: MIT
// The varnelle filter on its WebAssembly build, for Node 18 and later and for browsers.

/** Bytes per pixel in order: red, green, blue, alpha ('rgba', the web's ImageData) or blue,
 * green, red, alpha ('bgra', the module's own). */
export type Layout = 'rgba' | 'bgra';

export type Pixels = Uint8Array | Uint8ClampedArray;

export interface FilterOptions<Out extends Pixels = Pixels> {
  /** The colour to tint with, '#RRGGBB' red first as plughost --color takes it. */
  color?: string;
  /** The parameter value passed to the module unchanged, as plughost --value takes it: a packed
   * colour 0x00BBGGRR, or any number (out-of-range ones decode as the module decodes them).
   * Without color or value, the module's initial colour #704214. */
  value?: number;
  /** Default 'rgba'. */
  layout?: Layout;
  /** Where to write the result, at least width * height * 4 bytes; may be `pixels` itself. */
  out?: Out;
}

export interface OperationAnswer {
  /** Place in the IPlugin operation table, from 0. */
  position: number;
  name: string;
  /** A text, an integer, GetParameter's 1, or null for operations that return nothing. */
  answer: string | number | null;
}

export interface ParameterRecord {
  index: number;
  /** What GetParameter returned. */
  answer: number;
  name: string;
  initialValue: number;
  minimum: number;
  maximum: number;
  auxValue: number;
  /** 4: a packed colour 0x00BBGGRR. */
  kind: number;
}

/** What plughost info prints. */
export interface ModuleInfo {
  /** The build in use: 'varnelle-simd128.wasm' or 'varnelle-scalar.wasm'. */
  module: string;
  name: string;
  identifier: string;
  category: number;
  description: string;
  operations: OperationAnswer[];
  parameters: ParameterRecord[];
}

export interface Varnelle {
  /** Which build runs: with WebAssembly SIMD128, or without it. */
  readonly build: 'simd128' | 'scalar';
  /**
   * Filters width x height pixels, rows packed with a stride of width * 4 bytes, bit for bit as
   * the native module does: into `out` (which it returns), else into a new Uint8Array. Alpha
   * takes no part in the filter and is copied from `pixels` unchanged.
   * @throws RangeError for sizes that are not whole numbers of 0 or more, more than 2^29 pixels,
   *   a `pixels` or `out` too small for the size, or an `out` that shares only some bytes with
   *   `pixels`.
   * @throws TypeError for other kinds of arrays, a malformed colour, both colour and value, or an
   *   unknown layout.
   */
  filter<Out extends Pixels>(pixels: Pixels, width: number, height: number,
                             options: FilterOptions<Out> & { out: Out }): Out;
  filter(pixels: Pixels, width: number, height: number, options?: FilterOptions): Uint8Array;
  info(): ModuleInfo;
}

export interface LoadOptions {
  /** true: the SIMD128 build or an error; false: the build without SIMD. Default: SIMD128 where
   * the engine validates it. */
  simd?: boolean;
}

/** Instantiates the module. Each object has its own module instance. */
export function load(options?: LoadOptions): Promise<Varnelle>;

/** The most pixels one image may have: 2^29. */
export const MAX_PIXELS: number;
