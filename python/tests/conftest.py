# SPDX-License-Identifier: MIT
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import varnelle
from varnelle import _files


@pytest.fixture(scope="session")
def plughost():
    return _files.plughost_path()


def random_rgba(height, width, seed, opaque=False):
    """Random pixels, with every alpha but 255 when not opaque so that PNG keeps the alpha."""
    rng = np.random.default_rng(seed)
    pixels = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    pixels[..., 3] = 255 if opaque else rng.integers(0, 255, (height, width), dtype=np.uint8)
    return pixels


def run_plughost(plughost, *args, cwd=None):
    return subprocess.run(
        [plughost, *args], capture_output=True, text=True, cwd=cwd, check=False
    )


def plughost_filtered(plughost, rgba, folder, options):
    """The pixels plughost writes for rgba (RGB when every alpha is 255) as a PNG, RGBA order."""
    mode = "RGBA" if (rgba[..., 3] < 255).any() else "RGB"
    source = os.path.join(folder, "in.png")
    output = os.path.join(folder, "out.png")
    Image.fromarray(np.ascontiguousarray(rgba[..., : len(mode)]), mode).save(source)
    done = run_plughost(plughost, "apply", *options, source, output)
    assert done.returncode == 0, done.stderr
    with Image.open(output) as result:
        assert result.mode == mode
        return np.asarray(result.convert("RGBA"))


def in_order(rgba, channels):
    """rgba's pixels in a channel order."""
    index = ["RGBA".index(c) for c in channels]
    return np.ascontiguousarray(rgba[..., index])


def to_rgba(pixels, channels, alpha):
    out = np.empty(pixels.shape[:2] + (4,), np.uint8)
    for position, c in enumerate(channels):
        out[..., "RGBA".index(c)] = pixels[..., position]
    if "A" not in channels:
        out[..., 3] = alpha
    return out


@pytest.fixture(scope="session")
def plugin():
    return varnelle.Plugin()
