# SPDX-License-Identifier: MIT
import builtins
import concurrent.futures
import sys

import numpy as np
import pytest
from PIL import Image

import varnelle
from conftest import in_order, plughost_filtered, random_rgba, run_plughost, to_rgba

# Each colour form apply takes, with the plughost options that say the same.
FORMS = [
    ({}, []),
    ({"color": "#704214"}, ["--color", "#704214"]),
    ({"color": "1a2B3c"}, ["--color", "1a2B3c"]),
    ({"color": "#FFFFFF"}, ["--color", "#FFFFFF"]),
    ({"color": "#000000"}, ["--color", "#000000"]),
    ({"value": 1327728}, ["--value", "1327728"]),
    ({"value": 0.0}, ["--value", "0"]),
    ({"value": "0x1p20"}, ["--value", "0x1p20"]),
    ({"value": 12345.75}, ["--value", "12345.75"]),
    ({"value": -3}, ["--value", "-3"]),
    ({"value": 16777216}, ["--value", "16777216"]),
    ({"value": "inf"}, ["--value", "inf"]),
    ({"value": float("nan")}, ["--value", "nan"]),
    ({"value": "1e300"}, ["--value", "1e300"]),
]


@pytest.mark.parametrize("keywords, options", FORMS, ids=[str(k) for k, _ in FORMS])
def test_every_color_form_in_every_channel_order_equals_plughost(plughost, tmp_path, keywords, options):
    # Odd sizes: rows of no particular alignment.
    rgba = random_rgba(37, 53, seed=len(options))
    expected = plughost_filtered(plughost, rgba, tmp_path, options)
    opaque = rgba.copy()
    opaque[..., 3] = 255
    expected_opaque = plughost_filtered(plughost, opaque, tmp_path, options)
    for channels in ("RGBA", "BGRA", "RGB", "BGR"):
        source = rgba if "A" in channels else opaque
        pixels = in_order(source, channels)
        before = pixels.copy()
        result = varnelle.apply(pixels, channels=channels, **keywords)
        np.testing.assert_array_equal(pixels, before, err_msg=f"{channels}: the input changed")
        want = expected if "A" in channels else expected_opaque
        np.testing.assert_array_equal(to_rgba(result, channels, 255), want, err_msg=channels)


@pytest.fixture(scope="module")
def large():
    """An image big enough for several bands, and its filtered pixels from one single thread."""
    rgba = random_rgba(611, 1709, seed=7)
    return rgba, varnelle.apply(rgba, color="#3366CC", threads=1)


@pytest.mark.parametrize("channels", ["RGBA", "BGRA", "RGB", "BGR"])
def test_in_place_bands_and_out_arrays_agree(large, channels):
    rgba, reference = large
    # The filter doesn't read alpha: dropping it changes nothing else.
    want = in_order(reference, channels)
    pixels = in_order(rgba, channels)
    for threads in (1, 2, 7, 611, 5000):
        np.testing.assert_array_equal(
            varnelle.apply(pixels, color="#3366CC", channels=channels, threads=threads),
            want,
            err_msg=f"{threads} threads",
        )
    out = np.full_like(pixels, 0xAB)
    assert varnelle.apply(pixels, color="#3366CC", channels=channels, out=out) is out
    np.testing.assert_array_equal(out, want)
    in_place = pixels.copy()
    assert varnelle.apply(in_place, color="#3366CC", channels=channels, out=in_place, threads=3) is in_place
    np.testing.assert_array_equal(in_place, want)


# Narrow and tiny shapes: one-pixel rows, bands that end on the image's last pixel or between
# two threads' rows, and a last band shorter than the others.
EDGE_SHAPES = [(1, 1), (1, 2), (2, 1), (5, 3), (70001, 1), (3, 30001), (9, 16385)]


@pytest.mark.parametrize("height, width", EDGE_SHAPES)
def test_converted_orders_agree_with_bgra_at_band_edges(height, width):
    rgba = random_rgba(height, width, seed=height + width)
    # BGRA goes to Process without any conversion: the others must give its colours.
    bgra = varnelle.apply(in_order(rgba, "BGRA"), value=0.5, channels="BGRA", threads=1)
    want_rgba = to_rgba(bgra, "BGRA", 0)
    for channels in ("RGBA", "RGB", "BGR"):
        pixels = in_order(rgba, channels)
        expected = in_order(want_rgba, channels)
        for threads in (1, 2, 3):
            result = varnelle.apply(pixels, value=0.5, channels=channels, threads=threads)
            np.testing.assert_array_equal(result, expected, err_msg=f"{channels}, {threads} threads")
            in_place = pixels.copy()
            varnelle.apply(in_place, value=0.5, channels=channels, out=in_place, threads=threads)
            np.testing.assert_array_equal(in_place, expected, err_msg=f"{channels} in place, {threads} threads")


# Red and blue of the colour are bytes only for value from 0 to 16,777,215 after truncation:
# outside it blue is 16 bits, and red first orders take another way through the filter.
RANGE_EDGES = [-1.0, -0.999, 16777215.999, 16777216.0, 2.0**31 - 1, float("nan"), float("-inf")]


@pytest.mark.parametrize("value", RANGE_EDGES, ids=[repr(v) for v in RANGE_EDGES])
def test_values_at_and_beyond_the_color_range_give_the_bgra_result(value):
    for height, width in EDGE_SHAPES:
        rgba = random_rgba(height, width, seed=height * width)
        bgra = varnelle.apply(in_order(rgba, "BGRA"), value=value, channels="BGRA", threads=1)
        want_rgba = to_rgba(bgra, "BGRA", 0)
        for channels in ("RGBA", "RGB", "BGR"):
            pixels = in_order(rgba, channels)
            expected = in_order(want_rgba, channels)
            for threads in (1, 3):
                what = f"{channels}, {height} x {width}, {threads} threads"
                result = varnelle.apply(pixels, value=value, channels=channels, threads=threads)
                np.testing.assert_array_equal(result, expected, err_msg=what)
                out = np.full_like(pixels, 0xAB)
                varnelle.apply(pixels, value=value, channels=channels, out=out, threads=threads)
                np.testing.assert_array_equal(out, expected, err_msg=f"{what}, out=")
                in_place = pixels.copy()
                varnelle.apply(in_place, value=value, channels=channels, out=in_place, threads=threads)
                np.testing.assert_array_equal(in_place, expected, err_msg=f"{what}, in place")


def test_pillow_images_give_pillow_images(large):
    rgba, reference = large
    for mode in ("RGBA", "RGB"):
        image = Image.fromarray(np.ascontiguousarray(rgba[..., : len(mode)]), mode)
        want = reference[..., : len(mode)]
        result = varnelle.apply(image, color="#3366CC")
        assert isinstance(result, Image.Image) and result.mode == mode and result.size == image.size
        np.testing.assert_array_equal(np.asarray(result), want)
        assert varnelle.apply(image, color="#3366CC", out=image) is image
        np.testing.assert_array_equal(np.asarray(image), want)


def test_eight_threads_at_once_each_get_their_own_result():
    cases = [(random_rgba(300 + 17 * i, 257, seed=100 + i), "#%02X%02X%02X" % (30 * i, 255 - 20 * i, 7 * i)) for i in range(8)]
    expected = [varnelle.apply(rgba, color=color, threads=1) for rgba, color in cases]

    def run(i):
        rgba, color = cases[i]
        results = []
        for threads in (1, 3):
            results.append(varnelle.apply(rgba, color=color, threads=threads))
            copy = rgba.copy()
            varnelle.apply(copy, color=color, out=copy)
            results.append(copy)
        return results

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for i, results in enumerate(pool.map(run, range(8))):
            for result in results:
                np.testing.assert_array_equal(result, expected[i])


def test_empty_images_pass_through():
    for shape in [(0, 5, 4), (5, 0, 3), (0, 0, 4)]:
        image = np.zeros(shape, np.uint8)
        channels = "RGBA" if shape[2] == 4 else "RGB"
        assert varnelle.apply(image, channels=channels).shape == shape


image = np.zeros((4, 6, 4), np.uint8)
read_only = image.copy()
read_only.flags.writeable = False
BAD = [
    ("dtype float32", lambda: varnelle.apply(image.astype(np.float32)), "dtype"),
    ("dtype uint16", lambda: varnelle.apply(image.astype(np.uint16)), "dtype"),
    ("2 dimensions", lambda: varnelle.apply(image[..., 0]), "shape"),
    ("5 channels", lambda: varnelle.apply(np.zeros((4, 6, 5), np.uint8)), "shape"),
    ("4 channels named RGB", lambda: varnelle.apply(image, channels="RGB"), "shape"),
    ("3 channels named BGRA", lambda: varnelle.apply(image[..., :3].copy(), channels="BGRA"), "shape"),
    ("channels ARGB", lambda: varnelle.apply(image, channels="ARGB"), "channels"),
    ("a list", lambda: varnelle.apply([[[0, 0, 0, 0]]]), "numpy array"),
    ("out of another shape", lambda: varnelle.apply(image, out=np.zeros((4, 5, 4), np.uint8)), "out has shape"),
    ("out of another dtype", lambda: varnelle.apply(image, out=np.zeros((4, 6, 4), np.int8)), "dtype"),
    ("out read-only", lambda: varnelle.apply(image, out=read_only), "read-only"),
    ("out overlapping", lambda: varnelle.apply(image[1:3], out=image[2:4]), "overlaps"),
    ("colour of 5 digits", lambda: varnelle.apply(image, color="#12345"), "#RRGGBB"),
    ("colour not hexadecimal", lambda: varnelle.apply(image, color="#12345G"), "#RRGGBB"),
    ("colour as a number", lambda: varnelle.apply(image, color=0x123456), "#RRGGBB"),
    ("colour and value", lambda: varnelle.apply(image, color="#123456", value=1), "exclude"),
    ("value text", lambda: varnelle.apply(image, value="abc"), "number"),
    ("value with a space", lambda: varnelle.apply(image, value=" 1"), "number"),
    ("value True", lambda: varnelle.apply(image, value=True), "number"),
    ("threads 0", lambda: varnelle.apply(image, threads=0), "threads"),
    ("Pillow mode I", lambda: varnelle.apply(Image.new("I", (3, 2))), "mode I"),
    ("threads a bool", lambda: varnelle.apply(image, threads=np.bool_(True)), "threads"),
    ("threads 2.0", lambda: varnelle.apply(image, threads=2.0), "threads"),
    ("Pillow out of another mode", lambda: varnelle.apply(Image.new("RGB", (3, 2)), out=Image.new("RGBA", (3, 2))), "out must be"),
]


@pytest.mark.parametrize("call, words", [(c, w) for _, c, w in BAD], ids=[n for n, _, _ in BAD])
def test_bad_arguments_raise_value_error_naming_the_fault(call, words):
    with pytest.raises(ValueError, match=words):
        call()


def grey_in_place():
    image = Image.new("L", (3, 2))
    return varnelle.apply(image, out=image)


@pytest.mark.parametrize("call, words", [(grey_in_place, "in place")])
def test_a_converted_pillow_mode_is_not_filtered_in_place(call, words):
    with pytest.raises(ValueError, match=words):
        call()


@pytest.mark.parametrize("channels", ["RGBA", "BGRA", "RGB", "BGR"])
def test_views_of_any_layout_are_filtered_as_their_packed_copies(large, channels):
    rgba, reference = large
    packed, want = in_order(rgba, channels), in_order(reference, channels)
    height, width, n = packed.shape
    views = {
        "rows reversed": (lambda a: a[::-1]),
        "a block": (lambda a: a[100:400, 33:901]),
        "every other column": (lambda a: a[:, ::2]),
        "channels reversed and back": (lambda a: a[..., ::-1][..., ::-1]),
        "Fortran order": np.asfortranarray,
    }
    for name, view in views.items():
        for threads in (1, 3):
            what = f"{name}, {threads} threads"
            np.testing.assert_array_equal(
                varnelle.apply(view(packed), color="#3366CC", channels=channels, threads=threads),
                view(want), err_msg=what)
            # In place on a view of a larger array: the view's pixels alone change.
            whole = packed.copy()
            part = view(whole)
            varnelle.apply(part, color="#3366CC", channels=channels, out=part, threads=threads)
            expected = packed.copy()
            np.copyto(view(expected), view(want))
            np.testing.assert_array_equal(whole, expected, err_msg=f"{what}, in place")
    # Into views of another array: rows apart, and columns apart.
    for name, place in {"rows apart": (slice(2, 2 + height), slice(3, 3 + width)),
                        "columns apart": (slice(2, 2 + height), slice(0, 2 * width, 2))}.items():
        canvas = np.full((height + 4, 2 * width + 3, n), 0xAB, np.uint8)
        target = canvas[place]
        assert varnelle.apply(packed, color="#3366CC", channels=channels, out=target) is target
        np.testing.assert_array_equal(target, want, err_msg=name)
        untouched = np.ones(canvas.shape[:2], bool)
        untouched[place] = False
        assert (canvas[untouched] == 0xAB).all(), name


@pytest.mark.parametrize("storage", ["its own", "an array's"])
@pytest.mark.parametrize("mode", ["RGB", "RGBA", "RGBX"])
def test_pillow_images_are_filtered_in_their_storage_and_keep_their_info(large, mode, storage, monkeypatch):
    rgba, reference = large
    if storage == "an array's":
        # A Pillow that doesn't tell where its rows are: the pixels go through an array.
        from varnelle import _apply

        monkeypatch.setattr(_apply, "_storage_rows", lambda image: None)
    image = Image.fromarray(np.ascontiguousarray(rgba[..., :3]) if mode == "RGB" else rgba, "RGB" if mode == "RGB" else "RGBA")
    if mode == "RGBX":
        image = image.convert("RGBX")
    image.info.update(dpi=(300, 300), icc_profile=b"profile bytes", comment="kept")
    info = dict(image.info)
    before = np.asarray(image).copy()
    want = reference[..., : len(mode)] if mode != "RGBX" else np.dstack([reference[..., :3], before[..., 3]])
    result = varnelle.apply(image, color="#3366CC", threads=3)
    assert result is not image and result.mode == mode and result.size == image.size
    assert result.info == info
    np.testing.assert_array_equal(np.asarray(result), want)
    np.testing.assert_array_equal(np.asarray(image), before, err_msg="the source changed")
    assert varnelle.apply(image, color="#3366CC", out=image) is image
    assert image.info == info
    np.testing.assert_array_equal(np.asarray(image), want)


def test_a_pillow_image_over_a_read_only_buffer_is_filtered_in_a_copy_of_its_own(large):
    rgba, reference = large
    data = rgba.tobytes()
    image = Image.frombuffer("RGBA", (rgba.shape[1], rgba.shape[0]), data, "raw", "RGBA", 0, 1)
    assert varnelle.apply(image, color="#3366CC", out=image) is image
    np.testing.assert_array_equal(np.asarray(image), reference)
    assert data == rgba.tobytes()


def test_pillow_modes_are_converted_as_plughost_converts_what_it_reads(plughost, tmp_path):
    rgba = random_rgba(23, 31, seed=5)
    grey = Image.fromarray(rgba[..., 0], "L")
    palette = grey.quantize(17)
    transparent = palette.copy()
    transparent.info["transparency"] = 3
    cases = {
        "1": (grey.convert("1"), "png"),
        "L": (grey, "png"),
        "LA": (Image.merge("LA", (grey, Image.fromarray(rgba[..., 3], "L"))), "png"),
        "P": (palette, "png"),
        "P with transparency": (transparent, "png"),
        "CMYK": (Image.fromarray(rgba, "RGBA").convert("CMYK"), "jpg"),
    }
    for name, (image, extension) in cases.items():
        source = tmp_path / f"in.{extension}"
        image.save(source, quality=100) if extension == "jpg" else image.save(source)
        output = tmp_path / "out.png"
        done = run_plughost(plughost, "apply", "--color", "#704214", str(source), str(output))
        assert done.returncode == 0, done.stderr
        with Image.open(output) as written, Image.open(source) as read:
            result = varnelle.apply(read, color="#704214")
            assert result.mode == ("RGBA" if written.mode == "RGBA" else "RGB"), name
            np.testing.assert_array_equal(
                np.asarray(result.convert("RGBA")), np.asarray(written.convert("RGBA")), err_msg=name)


# Texts as plughost --value reads them (strtod in full, nothing around it), and numbers.
VALUE_TEXTS = ["1327728", "1327728 ", " 1327728", "\u0661\u0662", "1_000", "+7", "--1", ".5", "5.",
               "1e", "1e400", "-1e400", "0x1p20", "0X1.8P3", "0x1p2000", "0x", "inf", "-Infinity",
               "infinity ", "in", "nan", "NaN(123)", ""]


def test_value_texts_are_taken_and_refused_as_plughost_takes_them(plughost, tmp_path):
    pixels = random_rgba(2, 3, seed=9, opaque=True)[..., :3]
    source = tmp_path / "in.png"
    Image.fromarray(np.ascontiguousarray(pixels)).save(source)
    for text in VALUE_TEXTS:
        done = run_plughost(plughost, "apply", "--value", text, str(source), str(tmp_path / "out.png"))
        try:
            result = varnelle.apply(pixels, value=text, channels="RGB")
        except ValueError:
            assert done.returncode == 2, f"{text!r}: plughost took it"
            continue
        assert done.returncode == 0, f"{text!r}: plughost refused it: {done.stderr}"
        with Image.open(tmp_path / "out.png") as written:
            np.testing.assert_array_equal(result, np.asarray(written), err_msg=repr(text))


def test_numbers_of_any_kind_are_values():
    pixels = random_rgba(2, 3, seed=9)
    for number, same_as in [(10**400, "inf"), (-(10**400), "-inf"), (np.int64(1327728), "1327728"),
                            (np.float32(1.5), "1.5"), (np.uint8(7), "7")]:
        np.testing.assert_array_equal(varnelle.apply(pixels, value=number), varnelle.apply(pixels, value=same_as),
                                      err_msg=repr(number))
    np.testing.assert_array_equal(varnelle.apply(pixels, threads=np.int64(4)), varnelle.apply(pixels, threads=1))


def test_without_pillow_its_import_is_tried_once(monkeypatch):
    from varnelle import _apply

    monkeypatch.setattr(_apply, "_pillow_image", _apply._NOT_LOOKED_UP)
    monkeypatch.setitem(sys.modules, "PIL", None)  # import PIL raises ImportError
    tries = []
    original = builtins.__import__

    def counting(name, *args, **kwargs):
        if name == "PIL":
            tries.append(name)
        return original(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", counting)
    for _ in range(3):
        assert varnelle.apply(np.zeros((2, 2, 4), np.uint8)).shape == (2, 2, 4)
    assert tries == ["PIL"]
