#!/usr/bin/env bash
# Installs the Debian 12 packages that one purpose needs, and nothing for packages already there.
# Each script asks for its own purpose, so the main job never brings in the test tools.
# Usage: scripts/install-deps.sh main|test|bench|fuzz|package|arm64|wheel
set -euo pipefail

usage() {
  echo "usage: $0 main|test|bench|fuzz|package|arm64|wheel" >&2
  echo "  main     build the native module and plughost, filter pictures (scripts/run.sh)" >&2
  echo "  test     the whole test suite (scripts/test.sh, CI)" >&2
  echo "  bench    the benchmarks and the host comparisons (scripts/bench.sh)" >&2
  echo "  fuzz     the libFuzzer targets (scripts/fuzz.sh)" >&2
  echo "  package  the Windows zip, the Linux archives, the .deb, the npm package and the page, and" >&2
  echo "           their checks" >&2
  echo "  arm64    the ARM64 Linux build and its tests under qemu (the linux-arm64 preset)" >&2
  echo "  wheel    the Python wheel alone (scripts/build-wheel.sh)" >&2
  exit 2
}

# Where the browser tests' package.json and lock are; tests point this elsewhere.
web_tests=${VARNELLE_WEB_TESTS:-"$(cd "$(dirname "$0")/.." && pwd)/web/tests"}

# Every purpose builds the native module and plughost.
main=(
  cmake ninja-build g++
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libtiff-dev libheif-dev libde265-dev
  libdav1d-dev zlib1g-dev
  python3
)
# TurboJPEG: the tests' reference codec and the benchmark's JPEG floor; plughost itself doesn't use it.
turbojpeg=(libturbojpeg0-dev)
# cwebp and dwebp: the WebP test cases made and checked by the format's own tools; tiffcp,
# tiffinfo and tiff2rgba, and ImageMagick, the TIFF ones; heif-enc, heif-info and heif-convert
# the HEIC and AVIF ones.
format_tools=(webp libtiff-tools imagemagick libheif-examples)
# convert writes the BMP test cases and decodes them for comparison; libgs-common has the sRGB
# profile they embed. gifbuild assembles GIF test cases from text; ImageMagick decodes them for
# comparison.
format_tools+=(libgs-common giflib-tools)
# libFuzzer and the sanitizer runtimes come with clang.
clang=(clang libclang-rt-14-dev)
# The DLL and its codecs cross-compiled from Debian's sources (dav1d through meson), and Wine to
# run what was built.
windows=(
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  nasm dpkg-dev meson
  wine64 wine
)
# The ARM64 Linux build: the cross compiler, qemu-user to run what was built with the cross
# compiler's own runtimes, and dpkg-dev to fetch the codecs' sources (meson builds dav1d).
arm64=(g++-aarch64-linux-gnu qemu-user dpkg-dev meson)
# The filter as WebAssembly: clang and wasm-ld build it (the wasm presets).
wasm=(clang lld)
# Node 18 or later with npm bundles the WebAssembly modules into the npm package and the page, packs
# the package and runs their tests. Debian 12's nodejs is 18; a newer Node already on the machine is
# used as it is.
node=()
node_major=$(node --version 2>/dev/null | sed -n 's/^v\([0-9][0-9]*\)\..*/\1/p') || true
if [ -z "$node_major" ] || [ "$node_major" -lt 18 ]; then
  node=(nodejs npm)
elif ! command -v npm >/dev/null; then
  node=(npm)
fi
# The preview page's tests run in Debian's Chromium.
browser=(chromium)
# The Python package's tests: a virtual environment over Debian's numpy, Pillow, Dask and pytest.
python_tests=(python3-venv python3-numpy python3-pil python3-distributed python3-pytest)
# The release checks: a minimal Debian 12 root to run the Linux archive and the .deb in, the
# .deb's policy check, and make and pkg-config for the C host example built from the archive.
release_checks=(mmdebstrap lintian make pkgconf)

[ $# -eq 1 ] || usage
purpose=$1
wants_sources=no
case "$purpose" in
  main)
    packages=("${main[@]}") ;;
  test)
    packages=("${main[@]}" "${turbojpeg[@]}" "${clang[@]}" "${windows[@]}" "${arm64[@]}"
      "${format_tools[@]}" "${python_tests[@]}" "${wasm[@]}" "${node[@]}" "${browser[@]}"
      googletest libgtest-dev
      libbenchmark-dev  # the benchmarks are built, so they can't rot unseen
      valgrind
      clang-format  # the style stage: the sources' format,
      shellcheck pyflakes3  # the shell scripts and the Python files
      ccache  # the release presets reuse the test presets' compiled objects
      lld  # lld-link, for the host test built for the MSVC ABI
      "${release_checks[@]}")
    wants_sources=yes ;;
  bench)
    # cwebp makes the WebP the host comparison reads, heif-enc the HEIC and AVIF; libvips,
    # ImageMagick and GraphicsMagick are the peers it is timed against, GNU parallel runs their
    # batches, perf and valgrind count start-up and per-call costs.
    packages=("${main[@]}" "${turbojpeg[@]}" libbenchmark-dev time imagemagick libvips-tools
      graphicsmagick parallel webp libtiff-tools libheif-examples linux-perf valgrind) ;;
  fuzz)
    packages=("${main[@]}" "${clang[@]}") ;;
  package)
    packages=("${main[@]}" "${windows[@]}" "${arm64[@]}" zip unzip "${release_checks[@]}"
      "${wasm[@]}" "${node[@]}")
    wants_sources=yes ;;
  wheel)
    # The release's static image libraries are built from Debian's sources (dav1d through meson,
    # its assembly with nasm).
    packages=("${main[@]}" nasm dpkg-dev meson)
    wants_sources=yes ;;
  arm64)
    # GoogleTest as the sources Debian ships, built by the cross compiler.
    packages=("${main[@]}" "${arm64[@]}" googletest)
    wants_sources=yes ;;
  *)
    echo "$0: unknown purpose '$purpose'" >&2
    usage ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
fi
need_root() {
  [ -z "$sudo" ] || command -v sudo >/dev/null ||
    { echo "installing needs root: run as root or install sudo" >&2; exit 1; }
}

# Where apt's sources are listed; tests point this elsewhere.
apt_etc=${VARNELLE_APT_ETC:-/etc/apt}

# Source packages (deb-src) for the purposes that cross-compile the codecs from Debian's sources:
# apt-get source finds them only through deb-src entries. These copy the machine's own deb
# entries, so that sources come from wherever its binary packages do and no mirror is named here.
# Sets sources_changed=yes when apt's lists need updating even if no package is missing.
sources_changed=no
add_source_packages() {
  # Already there: a one-line deb-src entry, or a Deb822 one whose types include deb-src.
  if grep -Eqs '^[[:space:]]*deb-src[[:space:]]|^Types:.*[[:space:]]deb-src([[:space:]]|$)' \
    "$apt_etc"/sources.list "$apt_etc"/sources.list.d/*.list "$apt_etc"/sources.list.d/*.sources; then
    return
  fi
  need_root
  local scratch f
  scratch=$(mktemp -d)
  # Deb822 files: each paragraph whose types include deb, as deb-src.
  for f in "$apt_etc"/sources.list.d/*.sources; do
    [ -e "$f" ] && cat "$f" && echo
  done | awk 'BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
    >"$scratch/varnelle-deb-src.sources"
  # One-line files: "deb [options] URI suite components".
  { cat "$apt_etc"/sources.list "$apt_etc"/sources.list.d/*.list 2>/dev/null || true; } |
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >"$scratch/varnelle-deb-src.list"
  for f in "$scratch"/*; do
    if [ -s "$f" ]; then
      echo "adding deb-src entries: $apt_etc/sources.list.d/${f##*/}"
      $sudo install -m 644 "$f" "$apt_etc/sources.list.d/"
    fi
  done
  rm -r "$scratch"
  sources_changed=yes
}
[ "$wants_sources" = no ] || add_source_packages

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$sources_changed" = yes ]; then
  need_root
  # Another apt run may hold the lock for a while.
  $sudo apt-get -oDPkg::Lock::Timeout=300 update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing for $purpose: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get -oDPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver, playwright-core, as web/tests/package-lock.json pins it, unless that
# version is there already.
if [ "$purpose" = test ]; then
  pinned=$(sed -n 's/^ *"playwright-core": "\(.*\)"$/\1/p' "$web_tests/package.json")
  installed=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' \
    "$web_tests/node_modules/playwright-core/package.json" 2>/dev/null) || true
  if [ "$installed" != "$pinned" ]; then
    echo "installing for test: playwright-core $pinned (npm ci in $web_tests)"
    (cd "$web_tests" && npm ci --no-audit --no-fund)
  fi
fi
