#!/usr/bin/env bash
# Tests the Python wheel as a user meets it: a virtual environment over Debian's numpy, Pillow,
# Dask and pytest, the wheel from dist/ installed by pip from the file alone (no index, no
# dependencies fetched), then pytest on python/tests from outside the source tree.
# Usage: scripts/test-python.sh     (after scripts/package.sh linux)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-linux/CMakeCache.txt 2>/dev/null) ||
  true
wheel=dist/varnelle-$version-py3-none-manylinux_2_34_x86_64.whl
{ [ -n "$version" ] && [ -f "$wheel" ]; } ||
  { echo "test-python.sh: run scripts/package.sh linux first" >&2; exit 1; }

venv=build/python-venv
rm -rf "$venv"
# Debian's python3, whatever python3 comes first on PATH: its packages are the ones installed.
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --no-deps --disable-pip-version-check "$wheel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# From elsewhere, so that the installed package is imported and not python/varnelle. The tests'
# folders, pytest's own included (which it otherwise keeps in /tmp), go with $work.
cd "$work"
mkdir tmp
TMPDIR=$work/tmp "$repo/$venv/bin/python" -m pytest -p no:cacheprovider -q \
  --basetemp="$work/pytest" "$repo/python/tests"
