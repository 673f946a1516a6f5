# SPDX-License-Identifier: MIT
"""The channel-order helper (varnelle_pixel_orders.so, beside the module) through ctypes: one call
filters a whole image in any order and row layout, its threads running without the GIL."""

import ctypes
import os
import sys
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


# madvise's MADV_HUGEPAGE on Linux, and the size of a huge page on x86-64 and AArch64 (4 KiB pages).
_MADV_HUGEPAGE = 14
_HUGE_PAGE = 2 << 20
_libc = None


def advise_huge_pages(rows, row_bytes, height):
    """Asks Linux to back new storage with huge pages before its first write: a new 24 MP image
    is otherwise about 24,000 page faults, each a trap to the hypervisor on a virtual machine, and
    they take longer than filtering it. Only where transparent huge pages are left to madvise (the
    default): a hint, whose failure changes nothing."""
    global _libc
    if rows is None or not rows.rows or height == 0 or not sys.platform.startswith("linux"):
        return
    try:
        if _libc is None:
            _libc = ctypes.CDLL(None, use_errno=True)
            _libc.madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
        table = (ctypes.c_void_p * height).from_address(rows.rows)
        start = end = None
        for address in list(table) + [None]:
            if address is not None and address == end:
                end += row_bytes
                continue
            # The whole huge pages inside a run of rows that lie back to back.
            if start is not None and end - start >= _HUGE_PAGE:
                first = -(-start // _HUGE_PAGE) * _HUGE_PAGE
                last = end // _HUGE_PAGE * _HUGE_PAGE
                if last > first:
                    _libc.madvise(first, last - first, _MADV_HUGEPAGE)
            if address is not None:
                start, end = address, address + row_bytes
    except (OSError, AttributeError, ValueError):
        pass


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
