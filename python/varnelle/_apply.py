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
# Pixels per conversion step: two buffers of this many 4-byte pixels stay in a core's L2 cache.
_STEP_PIXELS = 32768
# Pixels per Process call on BGRA arrays: fewer calls from Python, still within the L2 cache.
_DIRECT_STEP_PIXELS = 131072
# Where blue, green and red come from in each 3-channel order.
_BGR_SOURCE = {"RGB": (2, 1, 0), "BGR": (0, 1, 2)}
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


def _swap_red_blue(pixels, scratch):
    """RGBA <-> BGRA on 32-bit pixels in place: reversing the bytes gives ABGR (RGBA order) or
    ARGB, and a rotation by one byte puts alpha back last."""
    pixels.byteswap(inplace=True)
    np.right_shift(pixels, 8, out=scratch)
    np.left_shift(pixels, 24, out=pixels)
    np.bitwise_or(pixels, scratch, out=pixels)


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
    step = max(1, _STEP_PIXELS // width)
    buffer = np.empty((step * width, 4), np.uint8)
    address = buffer.ctypes.data
    words = buffer.reshape(-1).view(np.uint32)
    scratch = np.empty_like(words)
    for row in range(first, last, step):
        end = min(row + step, last)
        count = end - row
        n = count * width
        src = source[row:end].reshape(n, -1)
        dst = destination[row:end].reshape(n, -1)
        bgra = buffer[:n]
        if channels == "RGBA":
            np.copyto(bgra, src)
            _swap_red_blue(words[:n], scratch[:n])
        else:
            # One byte column at a time: numpy copies these far faster than a (n, 3) block.
            for target, origin in enumerate(_BGR_SOURCE[channels]):
                np.copyto(bgra[:, target], src[:, origin])
        plugin.process(address, address, width, count, record)
        if channels == "RGBA":
            _swap_red_blue(words[:n], scratch[:n])
            np.copyto(dst, bgra)
        else:
            for target, origin in enumerate(_BGR_SOURCE[channels]):
                np.copyto(dst[:, origin], bgra[:, target])


def _threads_for(height, width, threads):
    """Threads for an image: as given (at most one a row), else one a megapixel up to the
    processor's count."""
    if threads is None:
        return max(1, min(os.cpu_count() or 1, height * width // _PIXELS_PER_THREAD))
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
    split the rows (default: the processor's count).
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
