# SPDX-License-Identifier: MIT
"""Batches of files through the bundled plughost: --files-from on standard input, --out-dir."""

import atexit
import ctypes
import dataclasses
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

# plughost's --format names and the extension each gives an output.
FORMATS = {"png": ".png", "jpg": ".jpg", "jpeg": ".jpg", "webp": ".webp"}
_FRAMES_NOTE = re.compile(rb"the first of \d+ frames filtered, the others left out")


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
        name = posixpath.splitext(name)[0] + FORMATS[format]
    return os.path.join(out_dir, name)


def _die_with_parent():
    # A worker that dies takes its plughost along; plughost removes its temporaries on SIGTERM.
    if sys.platform.startswith("linux"):
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def plughost_arguments(options):
    """plughost apply's options from keywords: skip_existing=True -> --skip-existing, etc."""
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
    for name in ("jobs", "quality"):
        number = options.pop(name, None)
        if number is not None:
            args += [f"--{name}", str(int(number))]
    format = options.pop("format", None)
    if format is not None:
        if format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
        args += ["--format", format]
    for flag in ("skip_existing", "lossless", "strip"):
        if options.pop(flag, False):
            args.append("--" + flag.replace("_", "-"))
    module = options.pop("module", None)
    args += ["--module", module or BUNDLED_MODULE]
    if options:
        raise TypeError(f"unknown options: {', '.join(sorted(options))}")
    return args, format


def _state(path):
    try:
        info = os.lstat(path)
    except OSError:  # missing, or a folder on its way is a file
        return None
    return (info.st_ino, info.st_mtime_ns, info.st_size)


def apply_files(inputs, out_dir, cwd=None, **options):
    """Filters each of inputs into out_dir through the bundled plughost, one process for the batch.

    inputs: paths (relative ones from cwd keep their folders under out_dir). options: plughost
    apply's, as keywords: color, value, jobs, quality, lossless, strip, format ('png', 'jpg',
    'webp'), skip_existing, module. Returns a BatchResult with one FileResult per input, in order;
    its .failed lists the failures. Raises RuntimeError when plughost could not run the batch at
    all (bad output folder, module not loaded, killed).

    Each file's result: failed when plughost wrote a line "plughost: INPUT: reason" for it (lines
    come in the inputs' order) or its output is missing; skipped when its output existed before and
    is the same file (inode, time, size) after; filtered otherwise.
    """
    inputs = [os.fsdecode(p) for p in inputs]
    for path in inputs:
        if not path or "\0" in path:
            raise ValueError(f"input {path!r} is empty or holds a NUL byte")
    out_dir = os.fsdecode(out_dir)
    args, format = plughost_arguments(options)
    here = cwd or os.getcwd()
    outputs = [output_for(p, out_dir, format) for p in inputs]
    before = [_state(os.path.join(here, o)) for o in outputs]
    listing = b"".join(os.fsencode(p) + b"\0" for p in inputs)
    command = [plughost_path(), "apply", *args, "--files-from", "-", "--null", "--out-dir", out_dir]
    done = subprocess.run(
        command,
        input=listing,
        capture_output=True,
        cwd=cwd,
        preexec_fn=_die_with_parent,
        check=False,
    )
    stderr = done.stderr
    summary = done.stdout.decode("utf-8", "replace").strip()
    if done.returncode < 0 or done.returncode == 2 or (done.returncode != 0 and not summary):
        raise RuntimeError(
            f"plughost ended with status {done.returncode}: "
            + stderr.decode("utf-8", "replace").strip()
        )
    results = []
    position = 0
    for path, output, earlier in zip(inputs, outputs, before):
        error = ""
        key = b"plughost: " + os.fsencode(path) + b": "
        if stderr.startswith(key, position):
            start = position + len(key)
        else:
            # Not next: a line this version doesn't know came first; take the input's own line.
            at = stderr.find(b"\n" + key, position)
            start = -1 if at < 0 else at + 1 + len(key)
        if start >= 0:
            end = stderr.find(b"\n", start)
            end = len(stderr) if end < 0 else end
            line = stderr[start:end]
            if not _FRAMES_NOTE.fullmatch(line):
                error = line.decode("utf-8", "replace")
            position = end + 1
        after = _state(os.path.join(here, output))
        if error or after is None:
            results.append(FileResult(path, output, "failed", error or "no output written"))
        elif earlier is not None and earlier == after:
            results.append(FileResult(path, output, "skipped"))
        else:
            results.append(FileResult(path, output, "filtered"))
    return BatchResult(results, summary, done.returncode)
