#!/usr/bin/env bash
# Cross-builds the image libraries a cross-compiled plughost links, from Debian's own source
# packages, as static libraries: libpng, libjpeg-turbo with its SIMD code and TurboJPEG,
# libwebp's decoder, encoder, demuxer and muxer, and libheif with its HEVC (libde265) and AV1
# (dav1d) decoders; for 64-bit Windows with zlib from libz-mingw-w64-dev, for ARM64 Linux with zlib
# built here too.
#
#   cross-build-libraries.sh Windows|Linux TOOLCHAIN_FILE WORK_DIR
#
# Sources are fetched and built under WORK_DIR; the libraries, headers and CMake package files
# land in WORK_DIR/prefix. Needs deb-src entries (scripts/install-deps.sh adds them), dpkg-dev and,
# for Windows, nasm; meson for dav1d.
set -euo pipefail

system=$1
toolchain=$2
work=$3
jobs=${VARNELLE_THIRD_PARTY_JOBS:-2}

# Bookworm's own releases: the security suite's source files are not always reachable.
packages=(libpng1.6/bookworm libjpeg-turbo/bookworm libwebp/bookworm libde265/bookworm
  dav1d/bookworm libheif/bookworm)
case "$system" in
  Windows)
    zlib_root=/usr/x86_64-w64-mingw32
    png=()
    simd=(-DCMAKE_ASM_NASM_COMPILER=nasm) ;;
  Linux)
    zlib_root=$work/prefix
    packages+=(zlib/bookworm)
    # AArch64 always has NEON, so libpng's NEON filters need no check at run time.
    png=(-DPNG_ARM_NEON=on)
    simd=() ;;  # NEON intrinsics, built by the C compiler
  *)
    echo "$0: unknown system '$system'" >&2
    exit 2 ;;
esac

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

if [ "$system" = Linux ]; then
  # Through its own configure script: Debian's source lacks the Windows resource file that zlib's
  # CMake build names on every system.
  echo "-- third-party: building zlib from $(source_dir zlib)"
  rm -rf "$work/build/zlib"
  cp -r "$(source_dir zlib)" "$work/build/zlib"
  (cd "$work/build/zlib" &&
    CHOST=aarch64-linux-gnu CFLAGS="-O2 -ffp-contract=off" ./configure --static \
      --prefix="$work/prefix" &&
    nice make -j "$jobs" libz.a && make install) >"$work/build/zlib.log" 2>&1 ||
    { tail -40 "$work/build/zlib.log" >&2; exit 1; }
fi

# zlib as the static archive: the import library would make the program need zlib1.dll.
build libpng "$(source_dir libpng1.6)" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF "${png[@]}" \
  -DZLIB_LIBRARY="$zlib_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$zlib_root/include"

build libjpeg-turbo "$(source_dir libjpeg-turbo)" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON "${simd[@]}"

# The libraries alone, none of the tools. plughost never asks the encoder for threads, so the
# library is built without them and needs no thread runtime.
build libwebp "$(source_dir libwebp)" \
  -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON -DWEBP_USE_THREAD=OFF \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF

# The compilers and processor the toolchain file chooses, as CMake resolves them, for the builds
# that don't go through CMake.
probe=$work/build/toolchain-probe
mkdir -p "$probe"
cat >"$probe/CMakeLists.txt" <<'EOF_PROBE'
cmake_minimum_required(VERSION 3.20)
project(probe C)
file(WRITE "${CMAKE_BINARY_DIR}/tools.txt"
  "${CMAKE_C_COMPILER}\n${CMAKE_AR}\n${CMAKE_STRIP}\n${CMAKE_SYSTEM_PROCESSOR}\n")
EOF_PROBE
cmake -S "$probe" -B "$probe/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$probe.log" 2>&1 ||
  { tail -40 "$probe.log" >&2; exit 1; }
mapfile -t tool <"$probe/build/tools.txt"
cpu=${tool[3],,}
case "$cpu" in
  amd64) cpu=x86_64 ;;
  arm64) cpu=aarch64 ;;
esac

# dav1d through meson, for the target its generated cross file describes: 8-bit and 16-bit pixels
# (the latter for 10- and 12-bit images), with its assembly (nasm on x86-64, GNU as on AArch64),
# without its command-line tools and tests. On Windows it brings its own threads.
echo "-- third-party: building dav1d from $(source_dir dav1d)"
cat >"$work/build/dav1d-cross.txt" <<EOF_CROSS
[binaries]
c = '${tool[0]}'
ar = '${tool[1]}'
strip = '${tool[2]}'
nasm = 'nasm'

[built-in options]
c_args = ['-ffp-contract=off']

[host_machine]
system = '${system,,}'
cpu_family = '$cpu'
cpu = '$cpu'
endian = 'little'
EOF_CROSS
(meson setup "$work/build/dav1d" "$(source_dir dav1d)" --cross-file "$work/build/dav1d-cross.txt" \
  --prefix "$work/prefix" --libdir lib --buildtype release -Ddefault_library=static \
  -Dbitdepths=8,16 -Denable_asm=true -Denable_tools=false -Denable_tests=false \
  -Denable_examples=false -Denable_docs=false &&
  nice meson compile -C "$work/build/dav1d" -j "$jobs" &&
  meson install -C "$work/build/dav1d") >"$work/build/dav1d.log" 2>&1 ||
  { tail -40 "$work/build/dav1d.log" >&2; exit 1; }

# The library alone: no SDL player, no sample decoder or encoder.
build libde265 "$(source_dir libde265)" -DCMAKE_CXX_FLAGS=-ffp-contract=off \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF

# Decoding only, through the two decoders above built in: no encoders, no plug-ins loaded at run
# time, no examples or pixbuf loader. The decoders are named outright, and pkg-config looks in the
# prefix alone, so that no library of the build machine is taken.
PKG_CONFIG_LIBDIR="$work/prefix/lib/pkgconfig" \
  build libheif "$(source_dir libheif)" -DCMAKE_CXX_FLAGS=-ffp-contract=off \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DWITH_LIBDE265=ON -DWITH_DAV1D=ON -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF \
  -DWITH_AOM_ENCODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
  -DLIBDE265_INCLUDE_DIR="$work/prefix/include" -DLIBDE265_LIBRARY="$work/prefix/lib/libde265.a" \
  -DDAV1D_INCLUDE_DIR="$work/prefix/include" -DDAV1D_LIBRARY="$work/prefix/lib/libdav1d.a"

# What was built, for the record and for the reuse check.
for p in "${packages[@]}"; do
  echo "$(basename "$(source_dir "${p%/*}")")"
done >"$work/prefix/built-from.txt"
