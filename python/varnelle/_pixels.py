# SPDX-License-Identifier: MIT
"""The channel-order helper (varnelle_pixel_orders.so, beside the module) through ctypes: one call
filters a whole image in any order and row layout, its threads running without the GIL."""

import ctypes
import os
import threading

from ._plugin import PluginParameter

_HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED_HELPER = os.path.join(_HERE, "_bin", "varnelle_pixel_orders.so")

# The helper's channel orders by name.
ORDERS = {"BGRA": 0, "RGBA": 1, "BGR": 2, "RGB": 3}
_ANSWERS = {
    1: "unknown channel order",
    2: "negative size",
    3: "kernel set unknown or not run by this processor",
    4: "no memory for the conversion buffers",
}
_PROCESS_POSITION = 13


class PixelRows(ctypes.Structure):
    """Where an image's rows are: first and stride, or a table of row addresses."""

    _fields_ = [
        ("first", ctypes.c_void_p),
        ("stride", ctypes.c_ssize_t),
        ("rows", ctypes.c_void_p),
    ]


_library = None
_library_lock = threading.Lock()


def helper():
    """The bundled helper, loaded on first use."""
    global _library
    with _library_lock:
        if _library is None:
            library = ctypes.CDLL(BUNDLED_HELPER, mode=os.RTLD_NOW | os.RTLD_LOCAL)
            library.varnelle_pixels_filter.restype = ctypes.c_int32
            library.varnelle_pixels_filter.argtypes = [
                ctypes.c_void_p,  # Process, from the object's table
                ctypes.c_void_p,  # the object
                ctypes.POINTER(PluginParameter),
                ctypes.c_int32,  # order
                ctypes.c_int32,  # width
                ctypes.c_int32,  # height
                ctypes.POINTER(PixelRows),
                ctypes.POINTER(PixelRows),
                ctypes.c_int32,  # threads
                ctypes.c_int32,  # step_pixels
                ctypes.c_int32,  # kernels
            ]
            library.varnelle_pixels_kernel_name.restype = ctypes.c_char_p
            library.varnelle_pixels_kernel_name.argtypes = [ctypes.c_int32]
            library.varnelle_pixels_kernel_supported.restype = ctypes.c_int32
            library.varnelle_pixels_kernel_supported.argtypes = [ctypes.c_int32]
            _library = library
        return _library


def kernel_sets():
    """The helper's conversion sets this processor runs, by name -> number."""
    library = helper()
    found = {}
    number = 0
    while (name := library.varnelle_pixels_kernel_name(number)) is not None:
        if library.varnelle_pixels_kernel_supported(number):
            found[name.decode()] = number
        number += 1
    return found


def strided(address, stride):
    return PixelRows(address, stride, None)


def filter_rows(plugin, record, channels, width, height, source, destination, threads,
                step=0, kernels=-1):
    """Filters through the helper: source and destination are PixelRows. A ValueError for what
    the helper refuses (nothing is touched then)."""
    if not plugin._object:
        raise ValueError("the plugin object has been released")
    table = ctypes.cast(plugin._object, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    answer = helper().varnelle_pixels_filter(
        table[_PROCESS_POSITION],
        plugin._object,
        ctypes.byref(record),
        ORDERS[channels],
        width,
        height,
        ctypes.byref(source),
        ctypes.byref(destination),
        threads,
        step,
        kernels,
    )
    if answer != 0:
        raise ValueError(f"the pixel-order helper refused the call: {_ANSWERS.get(answer, answer)}")


def _rows_of_array(array):
    """A C-contiguous array's rows, for the benchmark's direct calls."""
    return strided(array.ctypes.data, array.strides[0])
