# SPDX-License-Identifier: MIT
"""Filters numpy arrays and Pillow images through the module's Process, by way of the channel-order
helper: one call for the whole image, its threads running without the GIL."""

from __future__ import annotations

import math
import numbers
import operator
import re
import threading
from typing import Any, Optional, Union

import numpy as np

from . import _pixels, _threads
from ._plugin import Plugin, PluginParameter

CHANNEL_ORDERS = ("RGB", "RGBA", "BGR", "BGRA")
# Process takes at most 2^29 pixels in one call; an image above that is refused as plughost does.
MAX_PIXELS = 1 << 29
# Pillow modes filtered in their own storage: 4 bytes a pixel, red first (RGB's fourth is padding).
_PILLOW_IN_PLACE = ("RGB", "RGBA", "RGBX")
# Pillow modes converted first, as plughost converts what it reads: grey and palettes to RGB, or
# RGBA where they carry transparency; CMYK to RGB, each colour the paper its ink and black leave,
# rounded (as plughost reads CMYK JPEG files).
_PILLOW_CONVERTED = {"1": "RGB", "L": "RGB", "LA": "RGBA", "P": "RGB", "PA": "RGBA", "CMYK": "RGB"}

# strtod's grammar, in ASCII alone, as plughost reads --value: no white space, no underscores.
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_HEXADECIMAL = re.compile(r"[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?")
_INFINITY = re.compile(r"([+-]?)(?:inf|infinity)", re.IGNORECASE)
_NAN = re.compile(r"[+-]?nan(?:\([0-9A-Za-z_]*\))?", re.IGNORECASE)

_default_plugin = None
_default_plugin_lock = threading.Lock()


def default_plugin() -> Plugin:
    """The bundled module's object, made on first use and shared (every operation is thread-safe)."""
    global _default_plugin
    with _default_plugin_lock:
        if _default_plugin is None:
            _default_plugin = Plugin()
        return _default_plugin


_NOT_LOOKED_UP = object()
_pillow_image: Any = _NOT_LOOKED_UP


def pillow_image_module():
    """PIL.Image, or None where Pillow is missing: looked up once."""
    global _pillow_image
    if _pillow_image is _NOT_LOOKED_UP:
        try:
            from PIL import Image
        except ImportError:  # Pillow is optional
            Image = None
        _pillow_image = Image
    return _pillow_image


def parse_color(text: str) -> int:
    """#RRGGBB or RRGGBB, red first, as plughost --color takes it; packed to 0x00BBGGRR."""
    if not isinstance(text, str):
        raise ValueError(f"color takes '#RRGGBB', six hexadecimal digits, not {type(text).__name__}")
    digits = text[1:] if text.startswith("#") else text
    if len(digits) != 6 or any(c not in "0123456789abcdefABCDEF" for c in digits):
        raise ValueError(f"color takes '#RRGGBB', six hexadecimal digits, not {text!r}")
    rgb = int(digits, 16)
    return (rgb >> 16 & 0xFF) | (rgb >> 8 & 0xFF) << 8 | (rgb & 0xFF) << 16


def _text_value(text: str) -> Optional[float]:
    """text read as strtod reads all of it, or None."""
    if _DECIMAL.fullmatch(text):
        return float(text)  # correctly rounded, as strtod; beyond a double: infinity
    if _HEXADECIMAL.fullmatch(text):
        try:
            return float.fromhex(text)
        except OverflowError:
            return -math.inf if text.startswith("-") else math.inf
    infinity = _INFINITY.fullmatch(text)
    if infinity:
        return -math.inf if infinity.group(1) == "-" else math.inf
    if _NAN.fullmatch(text):
        return math.nan
    return None


def parse_value(value: Union[float, int, str]) -> float:
    """Any number, passed to the module unchanged, as plughost --value takes it; text as strtod
    reads it (decimal, hexadecimal floats, inf, nan), with nothing before or after."""
    if isinstance(value, (bool, np.bool_)):
        raise ValueError("value takes a number, not a bool")
    if isinstance(value, numbers.Real):
        try:
            return float(value)
        except OverflowError:  # a whole number beyond a double, which strtod makes infinite
            return -math.inf if value < 0 else math.inf
    if isinstance(value, str):
        number = _text_value(value)
        if number is not None:
            return number
        raise ValueError(f"value takes a number, not {value!r}")
    raise ValueError(f"value takes a number, not {type(value).__name__}")


def parameter_value(plugin: Plugin, color: Optional[str], value: Any) -> PluginParameter:
    if color is not None and value is not None:
        raise ValueError("color and value exclude each other")
    record, _ = plugin.parameter(0)
    if color is not None:
        record.value = parse_color(color)
    elif value is not None:
        record.value = parse_value(value)
    return record


def thread_count(threads: Any, pixels: int) -> int:
    if threads is None:
        return _threads.default_threads(pixels)
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    count = operator.index(threads)
    if count < 1:
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    return min(count, 256, max(1, pixels))


def _check_array(array: Any, what: str, channels: str) -> None:
    if not isinstance(array, np.ndarray):
        raise ValueError(f"{what} must be a numpy array or a Pillow image, not {type(array).__name__}")
    if array.dtype != np.uint8:
        raise ValueError(f"{what} has dtype {array.dtype}; it must be uint8")
    if array.ndim != 3 or array.shape[2] != len(channels):
        raise ValueError(
            f"{what} has shape {array.shape}; channels {channels!r} need (height, width, {len(channels)})"
        )
    height, width = array.shape[:2]
    if height * width > MAX_PIXELS:
        raise ValueError(f"{what} has {height} x {width} pixels; at most 2^29 are filtered")


def _rows(array: np.ndarray) -> Optional[_pixels.PixelRows]:
    """The helper's description of array's rows, if each row's pixels lie packed (any row stride,
    negative too), else None."""
    height, width, channels = array.shape
    if array.strides[2] != 1 and channels > 1:
        return None
    if array.strides[1] != channels and width > 1:
        return None
    return _pixels.strided(array.ctypes.data, array.strides[0] if height > 1 else 0)


def _same_pixels(a: np.ndarray, b: np.ndarray) -> bool:
    return a.ctypes.data == b.ctypes.data and (a.shape[0] <= 1 or a.strides == b.strides)


def apply_array(image, color=None, value=None, out=None, channels="RGBA", plugin=None, threads=None):
    if channels not in CHANNEL_ORDERS:
        raise ValueError(f"channels must be one of {', '.join(CHANNEL_ORDERS)}, not {channels!r}")
    _check_array(image, "image", channels)
    height, width = image.shape[:2]
    if out is None:
        out = np.empty(image.shape, np.uint8)
        in_place = False
    else:
        _check_array(out, "out", channels)
        if out.shape != image.shape:
            raise ValueError(f"out has shape {out.shape}; image has {image.shape}")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        in_place = _same_pixels(out, image)
        if not in_place and np.may_share_memory(out, image):
            # Process has no defined result for buffers that overlap in part.
            raise ValueError("out overlaps image without being it; pass out=image or a new array")
    plugin = plugin or default_plugin()
    record = parameter_value(plugin, color, value)
    count = thread_count(threads, height * width)
    if height * width == 0:
        return out
    # Pixels not packed within their rows (a view with a step between columns, channels apart)
    # are filtered in a packed copy, and the result copied where it belongs.
    source = image if _rows(image) is not None else np.ascontiguousarray(image)
    if in_place:
        target = source
    else:
        target = out if _rows(out) is not None else np.empty(image.shape, np.uint8)
    rows_in = _rows(source)
    rows_out = rows_in if target is source else _rows(target)
    _pixels.filter_rows(plugin, record, channels, width, height, rows_in, rows_out, count)
    if target is not out:
        np.copyto(out, target)
    return out


def _storage_rows(image) -> Optional[_pixels.PixelRows]:
    """The table of row addresses in a loaded Pillow image's own storage, where this Pillow tells."""
    try:
        pointers = dict(image.im.unsafe_ptrs)
    except (AttributeError, TypeError, ValueError):
        return None
    table = pointers.get("image")
    return _pixels.PixelRows(None, 0, table) if table else None


def apply_pillow(Image, image, color=None, value=None, out=None, plugin=None, threads=None):
    mode = image.mode
    if mode not in _PILLOW_IN_PLACE and mode not in _PILLOW_CONVERTED:
        raise ValueError(
            f"image has Pillow mode {mode}; convert it first, image.convert('RGB') or 'RGBA'"
        )
    if out is not None and out is not image and (
        not isinstance(out, Image.Image) or out.mode != mode or out.size != image.size
        or mode not in _PILLOW_IN_PLACE
    ):
        raise ValueError(f"out must be the image or a Pillow image of mode {mode} and size {image.size}")
    if out is image and mode not in _PILLOW_IN_PLACE:
        raise ValueError(f"a Pillow image of mode {mode} can't be filtered in place: it is "
                         f"converted to {_PILLOW_CONVERTED[mode]} first; pass no out")
    plugin = plugin or default_plugin()
    record = parameter_value(plugin, color, value)
    width, height = image.size
    count = thread_count(threads, width * height)
    if mode in _PILLOW_CONVERTED:
        target = _PILLOW_CONVERTED[mode]
        if mode == "P" and "transparency" in image.info:
            target = "RGBA"
        # A new image of its own: filtered there in place.
        image = out = image.convert(target)
    image.load()
    if out is None:
        # Uninitialised storage, written whole by the filter; the image's info comes along.
        out = Image.new(image.mode, image.size, None)
        out.info = image.info.copy()
        _pixels.advise_huge_pages(_storage_rows(out), width * 4, height)
    else:
        out.load()
        if getattr(out, "readonly", 0):
            out._ensure_mutable()  # an image over a caller's buffer gets storage of its own
    if width * height == 0:
        return out
    rows_in = _storage_rows(image)
    rows_out = rows_in if out is image else _storage_rows(out)
    if rows_in is None or rows_out is None:
        # A Pillow that doesn't tell where its rows are: through an array.
        pixels = np.asarray(image)
        channels = "RGB" if image.mode == "RGB" else "RGBA"
        filtered = apply_array(pixels, None, record.value, None, channels, plugin, count)
        out.paste(Image.fromarray(filtered, image.mode))
        return out
    _pixels.filter_rows(plugin, record, "RGBA", width, height, rows_in, rows_out, count)
    return out


def apply(image, color: Optional[str] = None, value: Any = None, out=None, channels: str = "RGBA",
          plugin: Optional[Plugin] = None, threads: Optional[int] = None):
    """Filters image: a uint8 numpy array (height, width, 3 or 4) in channel order `channels`
    (RGB, RGBA, BGR or BGRA), or a Pillow image (channels is then its mode's). Returns the same
    kind, alpha kept.

    A Pillow image of mode RGB, RGBA or RGBX is filtered in its own storage (out=image) or into a
    new image with its info; modes 1, L, P and CMYK become RGB, LA, PA and P with transparency
    RGBA, as plughost converts what it reads. Arrays may be views with any row stride; others are
    copied.

    color: '#RRGGBB' or 'RRGGBB' (red first); value: a number (or its text) passed to the module
    unchanged; neither: the module's initial colour. out: an array of the image's shape to write
    into, or the image itself to filter in place. threads: how many threads share the pixels
    (default: what filters fastest here, at most the processors this process may use).
    """
    Image = pillow_image_module()
    if Image is not None and isinstance(image, Image.Image):
        return apply_pillow(Image, image, color, value, out, plugin, threads)
    return apply_array(image, color, value, out, channels, plugin, threads)
