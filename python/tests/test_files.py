# SPDX-License-Identifier: MIT
import os
import re
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import varnelle
from varnelle import _files
from conftest import plughost_filtered, random_rgba, run_plughost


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
        ({"format": "bmp"}, ValueError),
        ({"jobs": 0}, ValueError),
        ({"jobs": 257}, ValueError),
        ({"jobs": "4"}, ValueError),
        ({"quality": 101}, ValueError),
        ({"quality": 2.5}, ValueError),
    ],
)
def test_bad_options(batch, options, error):
    with pytest.raises(error):
        varnelle.apply_files(["a.png"], batch / "out", cwd=batch / "in", **options)


def apply_options_in_help(plughost):
    """The options plughost --help lists for apply: those of every list but check's."""
    done = run_plughost(plughost, "--help")
    assert done.returncode == 0, done.stderr
    options, heading = set(), None
    for line in done.stdout.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            heading = line
        elif heading not in (None, "Checking (check):") and re.match(r"  --[a-z]", line):
            options.add(line.split()[0])
    return options


def test_keywords_are_the_options_of_apply(plughost):
    keywords = {_files._option(k) for k in _files.KEYWORDS}
    assert keywords.isdisjoint(_files.GIVEN_BY_THE_BATCH + _files.LEFT_OUT)
    listed = apply_options_in_help(plughost)
    assert "--strip" in listed and "--json" not in listed, listed
    assert keywords | set(_files.GIVEN_BY_THE_BATCH) | set(_files.LEFT_OUT) == listed


@pytest.mark.parametrize(
    "keyword, values",
    [
        ("jobs", [0, 1, 256, 257]),
        ("quality", [0, 1, 100, 101]),
        ("max_pixels", [0, 1, 1 << 29, (1 << 29) + 1]),
        ("format", [*_files.FORMATS, "JPEG", "gif", "bmp", ""]),
    ],
)
def test_values_refused_as_plughost_refuses_them(tmp_path, plughost, keyword, values):
    for value in values:
        try:
            _files.plughost_arguments({keyword: value})
            refused = False
        except ValueError:
            refused = True
        # An option plughost takes gets as far as the missing input (status 1); one it refuses is
        # bad usage (status 2).
        done = run_plughost(plughost, "apply", f"{_files._option(keyword)}={value}",
                            "--out-dir", str(tmp_path / "out"), str(tmp_path / "missing.png"))
        assert done.returncode in (1, 2), done.stderr
        assert refused == (done.returncode == 2), (keyword, value, done.stderr)


def test_a_batch_that_cannot_run_raises(batch):
    (batch / "file").write_bytes(b"")
    with pytest.raises(RuntimeError, match="plughost"):
        varnelle.apply_files(["a.png"], batch / "file" / "out", cwd=batch / "in")
    with pytest.raises(ValueError):
        varnelle.apply_files([""], batch / "out")


def test_one_path_duplicates_and_every_written_format(batch):
    root = batch / "in"
    # One path, as text or a path object, is one input, not its letters.
    for one in ("a.png", root / "a.png"):
        result = varnelle.apply_files(one, batch / "one", cwd=root)
        assert [(r.input, r.status) for r in result.results] == [(os.fsdecode(one), "filtered")]
    # A file listed twice is written once; its later listing is the one refused.
    inputs = ["a.png", "a.png", "broken.png", "broken.png", "sub/b.png"]
    result = varnelle.apply_files(inputs, batch / "twice", cwd=root)
    assert [r.status for r in result.results] == ["filtered", "failed", "failed", "failed", "filtered"]
    assert "already written" in result.results[1].error
    assert "truncated" in result.results[2].error and "truncated" in result.results[3].error
    for format, extension, kind in [("tif", ".tif", "TIFF"), ("TIFF", ".tif", "TIFF"), ("JPEG", ".jpg", "JPEG"),
                                    ("webp", ".webp", "WEBP"), ("Png", ".png", "PNG")]:
        result = varnelle.apply_files(["a.png"], batch / format, cwd=root, format=format)
        assert result.results[0].status == "filtered", result.results[0].error
        assert result.results[0].output == os.path.join(batch / format, "a" + extension)
        with Image.open(root / result.results[0].output) as written:
            assert written.format == kind


def test_several_frames_and_images_are_filtered_not_failed(batch, plughost):
    root = batch / "in"
    frames = [Image.fromarray(random_rgba(12, 10, seed=s, opaque=True)[..., :3]) for s in range(3)]
    frames[0].save(root / "moving.gif", save_all=True, append_images=frames[1:])
    for i, frame in enumerate(frames):
        frame.save(root / f"frame{i}.png")
    done = subprocess.run(["heif-enc", "-q", "90", "-o", str(root / "album.heic"),
                           *(str(root / f"frame{i}.png") for i in range(3))], capture_output=True, check=False)
    assert done.returncode == 0, done.stderr
    result = varnelle.apply_files(["moving.gif", "album.heic"], batch / "out", cwd=root, format="png")
    assert [(r.status, r.error) for r in result.results] == [("filtered", ""), ("filtered", "")]
    assert "2 filtered" in result.summary


def test_one_file_and_bytes_carry_metadata_as_plughost_does(batch, plughost, tmp_path):
    from PIL import ImageCms

    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x010F] = "Maker"
    source = tmp_path / "photo.jpg"
    Image.fromarray(random_rgba(16, 24, seed=6, opaque=True)[..., :3]).save(source, exif=exif.tobytes(), icc_profile=icc)
    by_command = tmp_path / "command.jpg"
    assert run_plughost(plughost, "apply", "--color", "#704214", str(source), str(by_command)).returncode == 0
    result = varnelle.apply_file(source, tmp_path / "call.jpg", color="#704214")
    assert (result.status, result.output) == ("filtered", str(tmp_path / "call.jpg"))
    assert (tmp_path / "call.jpg").read_bytes() == by_command.read_bytes()
    again = varnelle.apply_file(source, tmp_path / "call.jpg", color="#704214", skip_existing=True)
    assert again.status == "skipped"
    data = varnelle.apply_bytes(source.read_bytes(), format="png", color="#704214")
    with Image.open(__import__("io").BytesIO(data)) as written, Image.open(by_command) as command:
        assert written.format == "PNG"
        assert written.info.get("icc_profile") == icc
        assert written.getexif().get(0x010F) == "Maker"
        assert command.info.get("icc_profile") == icc


def test_one_file_and_bytes_raise_plughost_reasons(batch):
    root = batch / "in"
    with pytest.raises(varnelle.FilterError, match="truncated") as failure:
        varnelle.apply_file(root / "broken.png", batch / "out.png")
    assert failure.value.input == str(root / "broken.png")
    with pytest.raises(varnelle.FilterError, match="No such file"):
        varnelle.apply_file(root / "missing.png", batch / "out.png")
    with pytest.raises(ValueError, match="GIF is read, not written"):
        varnelle.apply_file(root / "a.png", batch / "out.gif")
    with pytest.raises(varnelle.FilterError):
        varnelle.apply_bytes(b"not an image", format="png")
    for call, error in [(lambda: varnelle.apply_bytes(b"", format="gif"), ValueError),
                        (lambda: varnelle.apply_file(root / "a.png", batch / "o.png", colour="#123456"), TypeError),
                        (lambda: varnelle.apply_file(root / "a.png", batch / "o.png", jobs=0), ValueError)]:
        with pytest.raises(error):
            call()
    assert not (batch / "o.png").exists()


def test_the_varnelle_command_is_the_bundled_plughost(batch):
    script = os.path.join(os.path.dirname(sys.executable), "varnelle")
    for command in ([script], [sys.executable, "-m", "varnelle"]):
        done = subprocess.run([*command, "--version"], capture_output=True, text=True, check=False)
        assert done.returncode == 0 and done.stdout.startswith("plughost "), (command, done.stderr)
        done = subprocess.run([*command, "apply", "--color", "#123456", "in/a.png", "command.png"],
                              capture_output=True, text=True, cwd=batch, check=False)
        assert done.returncode == 0 and (batch / "command.png").exists(), done.stderr
        done = subprocess.run([*command, "apply", "--colour", "x"], capture_output=True, text=True, check=False)
        assert done.returncode == 2 and "colour" in done.stderr
