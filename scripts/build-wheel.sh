#!/usr/bin/env bash
# Builds the Python wheel alone into dist/, without the release archives: the package-linux preset
# (the module, the channel-order helper, and a plughost that needs only glibc), installed into a
# folder of its own, and python/build_wheel.py over that folder. Prints the wheel's path.
# Usage: scripts/build-wheel.sh [CMAKE_CONFIGURE_ARGUMENT...]
#        e.g. -DVARNELLE_THIRD_PARTY_DIR=FOLDER to take static libraries built before
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh wheel >&2
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "build-wheel.sh: not a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

cmake --preset package-linux "$@" >&2
cmake --build --preset package-linux >&2
tree=build/wheel-tree
rm -rf "$tree"
cmake --install build/package-linux --prefix "$tree" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-linux/CMakeCache.txt)
echo "dist/$(python3 python/build_wheel.py "$tree" "$version" dist)"
