# SPDX-License-Identifier: MIT
import os

import numpy as np
import pytest
from PIL import Image

import varnelle
from conftest import plughost_filtered, random_rgba


@pytest.fixture
def batch(tmp_path):
    """A folder of inputs: PNGs (one in a subfolder, one with an odd name), a JPEG, a corrupt file."""
    root = tmp_path / "in"
    (root / "sub").mkdir(parents=True)
    Image.fromarray(random_rgba(20, 30, seed=1)).save(root / "a.png")
    Image.fromarray(random_rgba(9, 4, seed=2)).save(root / "sub" / "b.png")
    Image.fromarray(random_rgba(11, 13, seed=3)).save(root / "odd: name é.png")
    Image.fromarray(random_rgba(16, 16, seed=4, opaque=True)[..., :3]).save(root / "c.jpg")
    (root / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n truncated")
    return tmp_path


def test_results_per_file_in_order_with_failures(batch, plughost):
    inputs = ["a.png", "sub/b.png", "missing.png", "odd: name é.png", "broken.png", "c.jpg"]
    result = varnelle.apply_files(inputs, "../out", cwd=batch / "in", color="#112233", format="png")
    assert [r.input for r in result.results] == inputs
    assert [r.status for r in result.results] == [
        "filtered", "filtered", "failed", "filtered", "failed", "filtered"
    ]
    failed = {r.input: r.error for r in result.failed}
    assert "No such file" in failed["missing.png"]
    assert failed["broken.png"]
    assert result.returncode == 1 and "6 files: 4 filtered" in result.summary
    outputs = result.outputs
    assert outputs["sub/b.png"] == os.path.join("../out", "sub", "b.png")
    assert outputs["c.jpg"] == os.path.join("../out", "c.png")
    for name in ("a.png", "sub/b.png", "odd: name é.png"):
        with Image.open(batch / "in" / outputs[name]) as written:
            with Image.open(batch / "in" / name) as source:
                want = plughost_filtered(plughost, np.asarray(source), batch, ["--color", "#112233"])
            np.testing.assert_array_equal(np.asarray(written.convert("RGBA")), want)

    again = varnelle.apply_files(inputs, batch / "out", cwd=batch / "in", color="#112233", format="png", skip_existing=True)
    assert [r.status for r in again.results] == [
        "skipped", "skipped", "failed", "skipped", "failed", "skipped"
    ]
    # Without --skip-existing every output is written anew.
    third = varnelle.apply_files(["a.png"], batch / "out", cwd=batch / "in", color="#112233")
    assert [r.status for r in third.results] == ["filtered"]


def test_absolute_paths_land_by_name_and_options_map(batch):
    source = batch / "in" / "a.png"
    result = varnelle.apply_files([source], batch / "flat", format="jpg", quality=50, strip=True, jobs=1)
    assert result.results[0].status == "filtered"
    assert result.results[0].output == str(batch / "flat" / "a.jpg")
    with Image.open(result.results[0].output) as written:
        assert written.format == "JPEG"


@pytest.mark.parametrize(
    "options, error",
    [
        ({"colour": "#123456"}, TypeError),
        ({"color": "#12"}, ValueError),
        ({"color": "#123456", "value": 3}, ValueError),
        ({"format": "gif"}, ValueError),
    ],
)
def test_bad_options(batch, options, error):
    with pytest.raises(error):
        varnelle.apply_files(["a.png"], batch / "out", cwd=batch / "in", **options)


def test_a_batch_that_cannot_run_raises(batch):
    (batch / "file").write_bytes(b"")
    with pytest.raises(RuntimeError, match="plughost"):
        varnelle.apply_files(["a.png"], batch / "file" / "out", cwd=batch / "in")
    with pytest.raises(ValueError):
        varnelle.apply_files([""], batch / "out")
