#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the varnelle wheel from the package's sources and a Linux install tree.

Usage: build_wheel.py INSTALL_TREE VERSION OUT_DIR
INSTALL_TREE holds bin/plughost, lib/varnelle/varnelle.so and lib/varnelle/varnelle_pixel_orders.so
(the package-linux preset's install). The description is the Python page of the documentation.
VARNELLE_PROJECT_URL, where set, is the project's home page in the metadata. Prints the wheel's
file name. The same inputs and SOURCE_DATE_EPOCH give the same bytes: entries sorted, one time for
all, fixed modes.
"""

import base64
import hashlib
import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
CLASSIFIERS = (
    "Development Status :: 5 - Production/Stable",
    "Intended Audience :: Developers",
    "License :: OSI Approved :: MIT License",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: Python :: 3",
    "Topic :: Multimedia :: Graphics",
    "Typing :: Typed",
)
# plughost links glibc alone (2.34's symbols at most), the module glibc 2.14: manylinux_2_34.
TAG = "py3-none-manylinux_2_34_x86_64"


def record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode()


def description():
    """docs/python.md, or else the README's Python section: what a user of the wheel reads."""
    page = os.path.join(REPOSITORY, "docs", "python.md")
    if os.path.exists(page):
        with open(page, encoding="utf-8") as f:
            return f.read()
    with open(os.path.join(REPOSITORY, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n## Python\n") + 1
    end = text.find("\n## ", start + 1)
    return text[start : end if end >= 0 else len(text)].strip() + "\n"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tree, version, out_dir = sys.argv[1:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip times are local and start in 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    dist_info = f"varnelle-{version}.dist-info"

    files = {}  # name in the wheel -> (bytes, mode)
    package = os.path.join(HERE, "varnelle")
    for name in sorted(os.listdir(package)):
        if (name.endswith(".py") and name != "_version.py") or name == "py.typed":
            with open(os.path.join(package, name), "rb") as f:
                files[f"varnelle/{name}"] = (f.read(), 0o644)
    files["varnelle/_version.py"] = (f'__version__ = "{version}"\n'.encode(), 0o644)
    for source, target, mode in (
        ("bin/plughost", "varnelle/_bin/plughost", 0o755),
        ("lib/varnelle/varnelle.so", "varnelle/_bin/varnelle.so", 0o644),
        ("lib/varnelle/varnelle_pixel_orders.so", "varnelle/_bin/varnelle_pixel_orders.so", 0o644),
        ("share/doc/varnelle/LICENSE", f"{dist_info}/LICENSE", 0o644),
    ):
        with open(os.path.join(tree, source), "rb") as f:
            files[target] = (f.read(), mode)
    url = os.environ.get("VARNELLE_PROJECT_URL", "")
    metadata = f"""Metadata-Version: 2.1
Name: varnelle
Version: {version}
Summary: One-colour tint filter for numpy arrays, Pillow images and files, with plughost bundled
{f"Home-page: {url}{chr(10)}Project-URL: Source, {url}{chr(10)}" if url else ""}License: MIT
{"".join(f"Classifier: {c}{chr(10)}" for c in CLASSIFIERS)}Requires-Python: >=3.9
Requires-Dist: numpy
Provides-Extra: pillow
Requires-Dist: Pillow; extra == "pillow"
Provides-Extra: dask
Requires-Dist: distributed; extra == "dask"
Description-Content-Type: text/markdown

{description()}"""
    files[f"{dist_info}/METADATA"] = (metadata.encode(), 0o644)
    files[f"{dist_info}/entry_points.txt"] = (
        b"[console_scripts]\nvarnelle = varnelle._command:main\n",
        0o644,
    )
    wheel = f"""Wheel-Version: 1.0
Generator: varnelle build_wheel.py
Root-Is-Purelib: false
Tag: {TAG}
"""
    files[f"{dist_info}/WHEEL"] = (wheel.encode(), 0o644)
    record = "".join(f"{name},{record_hash(data)},{len(data)}\n" for name, (data, _) in sorted(files.items()))
    record += f"{dist_info}/RECORD,,\n"
    files[f"{dist_info}/RECORD"] = (record.encode(), 0o644)

    wheel_name = f"varnelle-{version}-{TAG}.whl"
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, wheel_name)
    # RECORD last, as installers expect; everything else sorted.
    names = sorted(n for n in files if not n.endswith("/RECORD")) + [f"{dist_info}/RECORD"]
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as wheel_zip:
        for name in names:
            data, mode = files[name]
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that external_attr's mode bits are read
            info.external_attr = (0o100000 | mode) << 16
            wheel_zip.writestr(info, data)
    os.replace(path + ".part", path)
    print(wheel_name)


if __name__ == "__main__":
    main()
