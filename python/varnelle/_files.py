# SPDX-License-Identifier: MIT
"""Files through the bundled plughost: one file (apply_file), bytes in memory (apply_bytes), and
batches with --files-from on standard input and --out-dir (apply_files)."""

from __future__ import annotations

import atexit
import ctypes
import dataclasses
import numbers
import os
import posixpath
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

from ._apply import parse_color, parse_value

_HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED_PLUGHOST = os.path.join(_HERE, "_bin", "plughost")
BUNDLED_MODULE = os.path.join(_HERE, "_bin", "varnelle.so")

# plughost's --format names (any case) and the extension each gives an output.
FORMATS = {"png": ".png", "jpg": ".jpg", "jpeg": ".jpg", "webp": ".webp", "tif": ".tif", "tiff": ".tif"}
# What plughost says of a file of several frames or images, which it filtered.
_FRAMES_NOTE = re.compile(
    rb"the first of \d+ frames filtered, the others left out"
    rb"|the primary of \d+ images filtered, the others left out"
)


@dataclasses.dataclass(frozen=True)
class FileResult:
    """One listed file: status is 'filtered', 'skipped' (its output existed and was left alone)
    or 'failed'; error is plughost's reason for a failure."""

    input: str
    output: str
    status: str
    error: str = ""


@dataclasses.dataclass
class BatchResult:
    results: list
    summary: str  # plughost's summary line
    returncode: int

    @property
    def failed(self):
        return [r for r in self.results if r.status == "failed"]

    @property
    def outputs(self):
        return {r.input: r.output for r in self.results if r.status != "failed"}


_private_copy = None


def plughost_path():
    """The bundled plughost, made executable again if an installer dropped its mode bits; where
    the package's folder can't be changed, a private executable copy (it is given --module, so it
    needs no module beside it)."""
    global _private_copy
    path = BUNDLED_PLUGHOST
    if os.access(path, os.X_OK):
        return path
    try:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        if os.access(path, os.X_OK):
            return path
    except PermissionError:
        pass
    if _private_copy is None or not os.access(_private_copy, os.X_OK):
        folder = tempfile.mkdtemp(prefix="varnelle-")
        copy = os.path.join(folder, "plughost")
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o700)
        atexit.register(shutil.rmtree, folder, True)
        _private_copy = copy
    return _private_copy


def output_for(input_path, out_dir, format=None):
    """The output plughost writes for a listed file: its folders under out_dir when it stays below
    the current folder, else its name alone; with format, that format's extension."""
    normal = posixpath.normpath(input_path)
    if posixpath.isabs(normal) or normal == "." or normal.split("/")[0] == "..":
        name = posixpath.basename(input_path)
    else:
        name = normal
    if format is not None:
        name = posixpath.splitext(name)[0] + FORMATS[format.lower()]
    return os.path.join(out_dir, name)


def _die_with_parent():
    # A worker that dies takes its plughost along; plughost removes its temporaries on SIGTERM.
    if sys.platform.startswith("linux"):
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


# plughost apply's options as keywords, each its option's name without "--" and with "_" for "-".
# With the options the batch gives itself and those left out (apply_files takes the files
# themselves, not folders to walk), they are every option plughost apply takes: the package's
# tests hold them to what `plughost --help` lists, and the limits to what plughost accepts.
KEYWORDS = ("module", "color", "value", "jobs", "quality", "lossless", "strip", "max_pixels",
            "format", "skip_existing")
GIVEN_BY_THE_BATCH = ("--files-from", "--null", "--out-dir")
LEFT_OUT = ("--recursive",)
_WHOLE_NUMBERS = {"jobs": (1, 256), "quality": (1, 100), "max_pixels": (1, 1 << 29)}
_FLAGS = ("lossless", "strip", "skip_existing")


def _option(keyword):
    return "--" + keyword.replace("_", "-")


def _whole_number(options, name, low, high):
    number = options.pop(name, None)
    if number is None:
        return []
    if isinstance(number, bool) or not isinstance(number, numbers.Integral) or not low <= number <= high:
        raise ValueError(f"{name} takes a whole number from {low} to {high}, not {number!r}")
    return [_option(name), str(int(number))]


def plughost_arguments(options):
    """plughost apply's options from keywords: skip_existing=True -> --skip-existing, etc. Raises
    ValueError or TypeError for what plughost would refuse, before anything runs."""
    unknown = set(options) - set(KEYWORDS)
    if unknown:
        raise TypeError(f"unknown options: {', '.join(sorted(unknown))}")
    args = []
    options = dict(options)
    color = options.pop("color", None)
    value = options.pop("value", None)
    if color is not None and value is not None:
        raise ValueError("color and value exclude each other")
    if color is not None:
        parse_color(color)  # refused here, with the same words as apply's
        args += ["--color", color]
    if value is not None:
        args += ["--value", repr(parse_value(value))]
    for name, (low, high) in _WHOLE_NUMBERS.items():
        args += _whole_number(options, name, low, high)
    format = options.pop("format", None)
    if format is not None:
        if not isinstance(format, str) or format.lower() not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
        args += ["--format", format.lower()]
    for flag in _FLAGS:
        if options.pop(flag, False):
            args.append(_option(flag))
    module = options.pop("module", None)
    args += ["--module", module or BUNDLED_MODULE]
    assert not options, f"keywords without a handler: {options}"
    return args, None if format is None else format.lower()


def _state(path):
    try:
        info = os.lstat(path)
    except OSError:  # missing, or a folder on its way is a file
        return None
    return (info.st_ino, info.st_mtime_ns, info.st_size)


def _paths(inputs) -> list:
    """inputs as a list of path texts: one path (text, bytes, a path object) is a list of one."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    paths = [os.fsdecode(p) for p in inputs]
    for path in paths:
        if not path or "\0" in path:
            raise ValueError(f"input {path!r} is empty or holds a NUL byte")
    return paths


def _run(args, listing=None, cwd=None):
    return subprocess.run(
        [plughost_path(), "apply", *args],
        input=listing,
        capture_output=True,
        cwd=cwd,
        preexec_fn=_die_with_parent,
        check=False,
    )


def _errors(inputs, stderr):
    """Each input's line of stderr ("plughost: INPUT: reason"), or None. Lines come in the inputs'
    order, at most one an input. Matched from the last: a file listed twice is written once, and
    its later listings are the ones refused."""
    lines = stderr.split(b"\n")
    found = [None] * len(inputs)
    end = len(lines)
    for index in range(len(inputs) - 1, -1, -1):
        key = b"plughost: " + os.fsencode(inputs[index]) + b": "
        # Usually the last line left; past it only lines this version doesn't know.
        for at in range(end - 1, -1, -1):
            if lines[at].startswith(key):
                found[index] = lines[at][len(key) :]
                end = at
                break
    return found


class FilterError(RuntimeError):
    """A file plughost could not filter: input, and plughost's reason."""

    def __init__(self, input, reason):
        super().__init__(f"{input}: {reason}")
        self.input = input
        self.reason = reason


def apply_file(src, dst, **options) -> FileResult:
    """Filters the image file src into dst through the bundled plughost, as `plughost apply SRC
    DST` does: formats from the names (or format=), metadata carried as on the command line. The
    options are apply_files's. Returns dst's FileResult ('skipped' with skip_existing and an
    existing dst); raises FilterError with plughost's reason when the file fails, ValueError or
    TypeError for arguments plughost refuses (an output name of no format written among them)."""
    src, dst = os.fsdecode(src), os.fsdecode(dst)
    for path in (src, dst):
        if not path or "\0" in path:
            raise ValueError(f"path {path!r} is empty or holds a NUL byte")
    args, _ = plughost_arguments(options)
    before = _state(dst)
    done = _run([*args, "--", src, dst])
    stderr = done.stderr.decode("utf-8", "replace").strip()
    if done.returncode == 2:
        # A usage error: its first line is the reason, the second points to --help.
        raise ValueError(stderr.splitlines()[0].removeprefix("plughost: ") if stderr else "usage error")
    if done.returncode < 0:
        raise RuntimeError(f"plughost ended with status {done.returncode}: {stderr}")
    (error,) = _errors([src], done.stderr)
    if error is not None and not _FRAMES_NOTE.fullmatch(error):
        raise FilterError(src, error.decode("utf-8", "replace"))
    if done.returncode != 0:
        raise FilterError(src, stderr or f"plughost ended with status {done.returncode}")
    after = _state(dst)
    if after is None:
        raise FilterError(src, "no output written")
    return FileResult(src, dst, "skipped" if before is not None and before == after else "filtered")


def apply_bytes(data: bytes, format: str, **options) -> bytes:
    """Filters an image file's bytes (any format plughost reads, found from the bytes) and returns
    the output file's bytes in `format` ('png', 'jpg', 'webp', 'tif'), metadata carried as plughost
    carries it. The options are apply_file's, but format. Raises FilterError when the data can't
    be filtered."""
    if "format" in options:
        raise TypeError("apply_bytes takes format once")
    if not isinstance(format, str) or format.lower() not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    with tempfile.TemporaryDirectory(prefix="varnelle-") as folder:
        source = os.path.join(folder, "input")
        with open(source, "wb") as f:
            f.write(memoryview(data))
        output = os.path.join(folder, "output" + FORMATS[format.lower()])
        try:
            apply_file(source, output, **options)
        except FilterError as error:
            raise FilterError("data", error.reason) from None
        with open(output, "rb") as f:
            return f.read()


def apply_files(inputs, out_dir, cwd=None, **options) -> BatchResult:
    """Filters each of inputs into out_dir through the bundled plughost, one process for the batch.

    inputs: paths, or one path (relative ones from cwd keep their folders under out_dir). options:
    plughost apply's, as keywords: color, value, jobs, quality, lossless, strip, max_pixels, format
    ('png', 'jpg', 'webp', 'tif'), skip_existing, module. Returns a BatchResult with one FileResult per
    input, in order; its .failed lists the failures. Raises ValueError or TypeError for options
    plughost would refuse, and RuntimeError when plughost could not run the batch at all (bad
    output folder, module not loaded, killed).

    Each file's result: failed when plughost wrote a line "plughost: INPUT: reason" for it (lines
    come in the inputs' order) or its output is missing; skipped when its output existed before and
    is the same file (inode, time, size) after; filtered otherwise.
    """
    inputs = _paths(inputs)
    out_dir = os.fsdecode(out_dir)
    args, format = plughost_arguments(options)
    here = cwd or os.getcwd()
    outputs = [output_for(p, out_dir, format) for p in inputs]
    before = [_state(os.path.join(here, o)) for o in outputs]
    listing = b"".join(os.fsencode(p) + b"\0" for p in inputs)
    done = _run([*args, "--files-from", "-", "--null", "--out-dir", out_dir], listing, cwd)
    summary = done.stdout.decode("utf-8", "replace").strip()
    if done.returncode < 0 or done.returncode == 2 or (done.returncode != 0 and not summary):
        raise RuntimeError(
            f"plughost ended with status {done.returncode}: "
            + done.stderr.decode("utf-8", "replace").strip()
        )
    results = []
    for path, output, earlier, line in zip(inputs, outputs, before, _errors(inputs, done.stderr)):
        error = "" if line is None or _FRAMES_NOTE.fullmatch(line) else line.decode("utf-8", "replace")
        after = _state(os.path.join(here, output))
        if error or after is None:
            results.append(FileResult(path, output, "failed", error or "no output written"))
        elif earlier is not None and earlier == after:
            results.append(FileResult(path, output, "skipped"))
        else:
            results.append(FileResult(path, output, "filtered"))
    return BatchResult(results, summary, done.returncode)
