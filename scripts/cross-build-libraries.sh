#!/usr/bin/env bash
# Cross-builds the image libraries plughost.exe links, from Debian's own source packages, as static
# libraries for 64-bit Windows: libpng (with zlib from libz-mingw-w64-dev), libjpeg-turbo with its
# SIMD code and TurboJPEG, and libwebp's decoder, encoder, demuxer and muxer.
#
#   cross-build-libraries.sh TOOLCHAIN_FILE WORK_DIR
#
# Sources are fetched and built under WORK_DIR; the libraries, headers and CMake package files
# land in WORK_DIR/prefix. Needs deb-src entries (scripts/install-deps.sh adds them), dpkg-dev and
# nasm.
set -euo pipefail

toolchain=$1
work=$2
jobs=${VARNELLE_THIRD_PARTY_JOBS:-2}
mingw_root=/usr/x86_64-w64-mingw32

# Bookworm's own releases: the security suite's source files are not always reachable.
packages=(libpng1.6/bookworm libjpeg-turbo/bookworm libwebp/bookworm)

rm -rf "$work/src" "$work/build" "$work/prefix"
mkdir -p "$work/src" "$work/build"
cd "$work/src"
apt-get source -q "${packages[@]}" >"$work/apt-get-source.log" 2>&1 ||
  { cat "$work/apt-get-source.log" >&2; exit 1; }
source_dir() {
  local dirs=("$work"/src/"$1"-[0-9]*/)
  [ -d "${dirs[0]}" ] || { echo "no unpacked source of $1 in $work/src" >&2; exit 1; }
  echo "${dirs[0]%/}"
}

# The project's own rule holds for these too: no contraction into fused multiply-add.
common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS=-ffp-contract=off
  -DCMAKE_INSTALL_PREFIX="$work/prefix"
  -DCMAKE_INSTALL_LIBDIR="$work/prefix/lib"
)
build() {
  local name=$1 source=$2
  shift 2
  echo "-- third-party: building $name from $source"
  cmake -S "$source" -B "$work/build/$name" "${common[@]}" "$@" >"$work/build/$name.log" 2>&1 &&
    nice cmake --build "$work/build/$name" -j "$jobs" >>"$work/build/$name.log" 2>&1 &&
    cmake --install "$work/build/$name" >>"$work/build/$name.log" 2>&1 ||
    { tail -40 "$work/build/$name.log" >&2; exit 1; }
}

# zlib as the static archive: the import library would make the program need zlib1.dll.
build libpng "$(source_dir libpng1.6)" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DZLIB_LIBRARY="$mingw_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_root/include"

build libjpeg-turbo "$(source_dir libjpeg-turbo)" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm

# The libraries alone, none of the tools. plughost never asks the encoder for threads, so the
# library is built without them and needs no thread runtime.
build libwebp "$(source_dir libwebp)" \
  -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON -DWEBP_USE_THREAD=OFF \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF

# What was built, for the record and for the reuse check.
for p in "${packages[@]}"; do
  echo "$(basename "$(source_dir "${p%/*}")")"
done >"$work/prefix/built-from.txt"
