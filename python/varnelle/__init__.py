# SPDX-License-Identifier: MIT
"""Tints images one colour through the varnelle module: numpy arrays and Pillow images in this
process (apply), files and bytes through the bundled plughost (apply_file, apply_bytes,
apply_files), and batches on a Dask cluster (varnelle.dask.apply_files)."""

from ._apply import apply
from ._files import BatchResult, FileResult, FilterError, apply_bytes, apply_file, apply_files
from ._plugin import Plugin

try:
    from ._version import __version__  # written into the wheel by python/build_wheel.py
except ImportError:
    __version__ = "0+source"

__all__ = [
    "Plugin",
    "apply",
    "apply_file",
    "apply_bytes",
    "apply_files",
    "BatchResult",
    "FileResult",
    "FilterError",
    "__version__",
]
