# SPDX-License-Identifier: MIT
"""Filters numpy arrays and Pillow images through the module's Process, in row bands on threads."""

import concurrent.futures
import numbers
import os
import threading

import numpy as np

from ._plugin import Plugin

CHANNEL_ORDERS = ("RGB", "RGBA", "BGR", "BGRA")
# Process takes at most 2^29 pixels in one call; an image above that is refused as plughost does.
MAX_PIXELS = 1 << 29
# Pixels per conversion step: its BGRA pixels (a buffer, or for RGBA the destination's rows) and
# scratch (512 KB) and the rows read and written stay in a 1 MB L2 cache, and the few calls a step
# makes are spread over many pixels.
_STEP_PIXELS = 65536
# Pixels per Process call on BGRA arrays: fewer calls from Python, still within the L2 cache.
_DIRECT_STEP_PIXELS = 131072
# Operands of the red-blue swap, typed so that no ufunc call converts a Python int.
_SIXTEEN = np.uint32(16)
_LOW_BYTE = np.uint32(0xFF)
_BYTES_0_AND_2 = np.uint32(0x10001)
# Below this many pixels one thread does the whole image: starting threads would cost more.
_PIXELS_PER_THREAD = 1 << 20

_default_plugin = None
_default_plugin_lock = threading.Lock()


def default_plugin():
    """The bundled module's object, made on first use and shared (every operation is thread-safe)."""
    global _default_plugin
    with _default_plugin_lock:
        if _default_plugin is None:
            _default_plugin = Plugin()
        return _default_plugin


def parse_color(text):
    """#RRGGBB or RRGGBB, red first, as plughost --color takes it; packed to 0x00BBGGRR."""
    if not isinstance(text, str):
        raise ValueError(f"color takes '#RRGGBB', six hexadecimal digits, not {type(text).__name__}")
    digits = text[1:] if text.startswith("#") else text
    if len(digits) != 6 or any(c not in "0123456789abcdefABCDEF" for c in digits):
        raise ValueError(f"color takes '#RRGGBB', six hexadecimal digits, not {text!r}")
    rgb = int(digits, 16)
    return (rgb >> 16 & 0xFF) | (rgb >> 8 & 0xFF) << 8 | (rgb & 0xFF) << 16


def parse_value(value):
    """Any number, passed to the module unchanged, as plughost --value takes it; text as strtod
    reads it (decimal, hexadecimal floats, inf, nan)."""
    if isinstance(value, bool):
        raise ValueError("value takes a number, not a bool")
    if isinstance(value, numbers.Real):
        return float(value)
    if isinstance(value, str):
        if value and not value[0].isspace() and "_" not in value:
            try:
                return float(value)
            except ValueError:
                pass
            if value.lstrip("+-")[:2] in ("0x", "0X"):
                try:
                    return float.fromhex(value)
                except ValueError:
                    pass
        raise ValueError(f"value takes a number, not {value!r}")
    raise ValueError(f"value takes a number, not {type(value).__name__}")


def parameter_value(plugin, color, value):
    if color is not None and value is not None:
        raise ValueError("color and value exclude each other")
    record, _ = plugin.parameter(0)
    if color is not None:
        record.value = parse_color(color)
    elif value is not None:
        record.value = parse_value(value)
    return record


def _check_array(array, what, channels):
    if not isinstance(array, np.ndarray):
        raise ValueError(f"{what} must be a numpy array or a Pillow image, not {type(array).__name__}")
    if array.dtype != np.uint8:
        raise ValueError(f"{what} has dtype {array.dtype}; it must be uint8")
    if array.ndim != 3 or array.shape[2] != len(channels):
        raise ValueError(
            f"{what} has shape {array.shape}; channels {channels!r} need (height, width, {len(channels)})"
        )
    if not array.flags.c_contiguous:
        raise ValueError(
            f"{what} is not C-contiguous; pass numpy.ascontiguousarray({what}) or a copy"
        )
    height, width = array.shape[:2]
    if height * width > MAX_PIXELS:
        raise ValueError(f"{what} has {height} x {width} pixels; at most 2^29 are filtered")


def _swap_red_blue(pixels, out, scratch):
    """Swaps bytes 0 and 2 of each 32-bit pixel (RGBA <-> BGRA) into out, which may be pixels:
    d = (x ^ x >> 16) & 0xFF is red ^ blue, and x ^ d * 0x10001 flips both bytes with it."""
    np.right_shift(pixels, _SIXTEEN, scratch)
    np.bitwise_xor(scratch, pixels, scratch)
    np.bitwise_and(scratch, _LOW_BYTE, scratch)
    np.multiply(scratch, _BYTES_0_AND_2, scratch)
    np.bitwise_xor(pixels, scratch, out)


def _red_blue_exchanged(record):
    """A copy of record whose colour has red and blue exchanged, or None if no colour does that.
    Process truncates value to an integer t, red is bits 0-7 and blue bits 16-31: only for t from
    0 to 0xFFFFFF is blue a byte, one that red can hold (NaN fails the test too)."""
    if not -1.0 < record.value < 16777216.0:
        return None
    t = int(record.value)
    exchanged = type(record).from_buffer_copy(record)
    exchanged.value = (t & 0xFF) << 16 | (t & 0xFF00) | t >> 16
    return exchanged


def _words_at_pixels(flat):
    """A 32-bit word at each 3-byte pixel of flat but the last (whose word would run past the end):
    its bytes are the pixel's three and the next pixel's first."""
    return np.ndarray((len(flat) // 3 - 1,), np.uint32, buffer=flat, strides=(3,))


def _reversed_words_before_pixels(flat):
    """A big-endian 32-bit word ending at each 3-byte pixel of flat but the first (whose word
    would start before it): read into a native word, its bytes are the pixel's three in reverse
    order and the previous pixel's last."""
    return np.ndarray((len(flat) // 3 - 1,), ">u4", buffer=flat, offset=2, strides=(3,))


def _filter_rows(plugin, record, source, destination, channels, first, last):
    """Filters rows first..last-1 of source into destination, a step of rows at a time."""
    width = source.shape[1]
    if width == 0 or first == last:
        return
    if channels == "BGRA":
        # Straight on the arrays: the copy keeps the source's alpha (Process keeps the
        # destination's), and filtering in place right after finds the rows in cache.
        step = max(1, _DIRECT_STEP_PIXELS // width)
        address = destination.ctypes.data
        same = address == source.ctypes.data
        for row in range(first, last, step):
            end = min(row + step, last)
            if not same:
                np.copyto(destination[row:end], source[row:end])
            rows = address + row * width * 4
            plugin.process(rows, rows, width, end - row, record)
        return
    # Process reads bytes 0-2 as blue, green, red and writes blue, green and red results there. Red
    # first orders are converted to BGRA and filtered with the colour's red and blue exchanged:
    # their results then come out in red first order, and need no conversion back.
    exchanged = _red_blue_exchanged(record) if channels[0] == "R" else None
    colour = record if exchanged is None else exchanged
    swap_back = channels[0] == "R" and exchanged is None
    # Each step converts its pixels and filters them while they are in cache. Views are made
    # once: a step costs a few calls.
    step = max(1, _STEP_PIXELS // width) * width
    scratch = np.empty(step, np.uint32)
    src = source.reshape(-1)
    dst = destination.reshape(-1)
    start, stop = first * width, last * width
    if channels == "RGBA":
        # Converted into the destination's rows, which so get the source's alpha, then filtered
        # there in place.
        src_words = src.view(np.uint32)
        dst_words = dst.view(np.uint32)
        address = dst.ctypes.data
        for start in range(start, stop, step):
            end = min(start + step, stop)
            if end - start < step:
                scratch = scratch[: end - start]
            rows, rows_address = dst_words[start:end], address + start * 4
            _swap_red_blue(src_words[start:end], rows, scratch)
            plugin.process(rows_address, rows_address, width, (end - start) // width, colour)
            if swap_back:
                _swap_red_blue(rows, rows, scratch)
        return
    # 3-byte pixels move as 32-bit words into a BGRA buffer and back; the filter ignores the
    # fourth byte of each. BGR reads the word at each pixel, its fourth byte the next pixel's first;
    # RGB reads big-endian the word ending at each pixel, its bytes reversed and the fourth the
    # previous pixel's last. A word read outside this thread's rows could meet another thread's
    # writes, and past the image's ends nothing: so BGR's last pixel of the rows moves bytewise, and
    # RGB's first pixel of each step. A word written puts its fourth byte over the next pixel's
    # first: the column of first bytes is written again afterwards, and the last pixel bytewise to
    # keep within the rows.
    buffer = np.empty((step, 4), np.uint8)
    address = buffer.ctypes.data
    words = buffer.reshape(-1).view(np.uint32)
    reversed_words = channels == "RGB"
    src_at = _reversed_words_before_pixels(src) if reversed_words else _words_at_pixels(src)
    dst_at = _words_at_pixels(dst)
    src_pixels, dst_pixels = src.reshape(-1, 3), dst.reshape(-1, 3)
    dst_firsts = dst_pixels[:, 0]
    firsts, last_pixel = buffer[:, 0], buffer[-1]
    for start in range(start, stop, step):
        end = min(start + step, stop)
        n = end - start
        if n < step:
            buffer, words, scratch = buffer[:n], words[:n], scratch[:n]
            firsts, last_pixel = buffer[:, 0], buffer[-1]
        if reversed_words:
            np.copyto(buffer[0, :3], src_pixels[start, ::-1])
            np.copyto(words[1:], src_at[start : end - 1])
        else:
            gathered = words
            if end == stop:
                gathered = words[:-1]
                np.copyto(last_pixel[:3], src_pixels[end - 1])
            np.copyto(gathered, src_at[start : start + len(gathered)])
        plugin.process(address, address, width, n // width, colour)
        if swap_back:
            _swap_red_blue(words, words, scratch)
        np.copyto(dst_at[start : end - 1], words[:-1])
        np.copyto(dst_firsts[start:end], firsts)
        np.copyto(dst_pixels[end - 1, 1:], last_pixel[1:3])


def _usable_cores():
    """The cores this process may run on (a container or taskset may allow fewer than exist)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _threads_for(height, width, threads):
    """Threads for an image: as given (at most one a row), else one a megapixel up to the
    cores this process may use."""
    if threads is None:
        return max(1, min(_usable_cores(), height * width // _PIXELS_PER_THREAD))
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    return max(1, min(threads, height))


def apply_array(image, color=None, value=None, out=None, channels="RGBA", plugin=None, threads=None):
    if channels not in CHANNEL_ORDERS:
        raise ValueError(f"channels must be one of {', '.join(CHANNEL_ORDERS)}, not {channels!r}")
    _check_array(image, "image", channels)
    if out is None:
        out = np.empty_like(image)
    else:
        _check_array(out, "out", channels)
        if out.shape != image.shape:
            raise ValueError(f"out has shape {out.shape}; image has {image.shape}")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        same = out.ctypes.data == image.ctypes.data
        if not same and np.may_share_memory(out, image):
            # Process has no defined result for buffers that overlap in part.
            raise ValueError("out overlaps image without being it; pass out=image or a new array")
    plugin = plugin or default_plugin()
    record = parameter_value(plugin, color, value)
    height, width = image.shape[:2]
    workers = _threads_for(height, width, threads)
    if workers == 1:
        _filter_rows(plugin, record, image, out, channels, 0, height)
        return out
    # One band of whole rows per thread; Process runs with the GIL released.
    bounds = [height * i // workers for i in range(workers + 1)]
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        bands = [
            pool.submit(_filter_rows, plugin, record, image, out, channels, bounds[i], bounds[i + 1])
            for i in range(workers)
        ]
        for band in bands:
            band.result()
    return out


def apply(image, color=None, value=None, out=None, channels="RGBA", plugin=None, threads=None):
    """Filters image: a uint8 numpy array (height, width, 3 or 4) in channel order `channels`
    (RGB, RGBA, BGR or BGRA), or a Pillow image of mode RGB or RGBA (channels is then the mode).
    Returns the same kind, alpha kept.

    color: '#RRGGBB' or 'RRGGBB' (red first); value: a number (or its text) passed to the module
    unchanged; neither: the module's initial colour. out: an array of the image's shape to write
    into, or the image itself to filter in place (a Pillow image too). threads: how many threads
    split the rows (default: the cores this process may use, one a megapixel at most).
    """
    try:
        from PIL import Image
    except ImportError:  # Pillow is optional
        Image = None
    if Image is not None and isinstance(image, Image.Image):
        if image.mode not in ("RGB", "RGBA"):
            raise ValueError(
                f"image has Pillow mode {image.mode}; convert it first, image.convert('RGB') or 'RGBA'"
            )
        if out is not None and (
            not isinstance(out, Image.Image) or out.mode != image.mode or out.size != image.size
        ):
            raise ValueError(f"out must be a Pillow image of mode {image.mode} and size {image.size}")
        pixels = np.asarray(image)
        result = apply_array(pixels, color, value, None, image.mode, plugin, threads)
        filtered = Image.fromarray(result, image.mode)
        if out is None:
            return filtered
        out.paste(filtered)
        return out
    return apply_array(image, color, value, out, channels, plugin, threads)
