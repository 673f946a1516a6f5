#!/usr/bin/env bash
# Builds the image libraries that a cross-compiled plughost, or the native release build's
# plughost, links, from Debian's own source packages, as static libraries: libpng, libjpeg-turbo
# with its SIMD code and TurboJPEG, libwebp's decoder, encoder, demuxer and muxer, giflib,
# libtiff, and libheif with its HEVC (libde265) and AV1 (dav1d) decoders; for 64-bit Windows with
# zlib from libz-mingw-w64-dev, for Linux (ARM64, or the build machine's own x86-64) with zlib
# built here too.
#
#   cross-build-libraries.sh Windows|Linux PROCESSOR TOOLCHAIN_FILE WORK_DIR SOURCES_DIR
#
# PROCESSOR is CMake's (x86_64, aarch64); TOOLCHAIN_FILE is empty for a native build. Debian's
# source packages are fetched into SOURCES_DIR, once for every target that names the same folder,
# and unpacked and built under WORK_DIR; the libraries, headers and CMake package files land in
# WORK_DIR/prefix. Builds run on every core (VARNELLE_THIRD_PARTY_JOBS sets how many jobs). Needs
# deb-src entries (scripts/install-deps.sh adds them), dpkg-dev, meson (for dav1d) and, on x86-64,
# nasm.
set -euo pipefail

system=$1
processor=$2
toolchain=$3
work=$4
sources=$5
jobs=${VARNELLE_THIRD_PARTY_JOBS:-$(nproc)}
# No build path in any object: a library's own __FILE__, say, names its file from the work folder.
# So a compiler cache (test.sh sets one) serves a second checkout as well, where the release check
# packages again.
flags="-ffp-contract=off -ffile-prefix-map=$work/="

# Bookworm's own releases: the security suite's source files are not always reachable.
packages=(libpng1.6/bookworm libjpeg-turbo/bookworm libwebp/bookworm giflib/bookworm tiff/bookworm
  libde265/bookworm dav1d/bookworm libheif/bookworm)
case "$system/$processor" in
  Windows/x86_64)
    zlib_root=/usr/x86_64-w64-mingw32 ;;
  Linux/x86_64 | Linux/aarch64)
    zlib_root=$work/prefix
    packages+=(zlib/bookworm) ;;
  *)
    echo "$0: unknown target '$system/$processor'" >&2
    exit 2 ;;
esac
case "$processor" in
  x86_64)
    png=()
    simd=(-DCMAKE_ASM_NASM_COMPILER="$work/build/nasm-relative") ;;
  aarch64)
    # AArch64 always has NEON, so libpng's NEON filters need no check at run time.
    png=(-DPNG_ARM_NEON=on)
    simd=() ;;  # NEON intrinsics, built by the C compiler
esac

rm -rf "$work/src" "$work/build" "$work/prefix"
mkdir -p "$work/src" "$work/build" "$sources"
# Fetched into the shared folder, which apt leaves as it is for files already there with the right
# checksums; one target at a time (the lock), then unpacked for this target alone.
(
  cd "$sources"
  flock 9
  # Asked first, before they are there: apt names a file there already as one it skips.
  apt-get source --print-uris -q "${packages[@]}" >"$work/source-uris.txt" &&
    apt-get source --download-only -q "${packages[@]}"
) 9>"$sources/.lock" >"$work/apt-get-source.log" 2>&1 ||
  { cat "$work/apt-get-source.log" >&2; exit 1; }
sed -n -e "s/^'[^']*' \([^ ]*\.dsc\) .*/\1/p" \
  -e "s/^Skipping already downloaded file '\([^']*\.dsc\)'$/\1/p" "$work/source-uris.txt" \
  >"$work/source-packages.txt"
cd "$work/src"
while read -r dsc; do
  dpkg-source --no-check -x "$sources/$dsc" >>"$work/apt-get-source.log" 2>&1 ||
    { cat "$work/apt-get-source.log" >&2; exit 1; }
done <"$work/source-packages.txt"
[ -s "$work/source-packages.txt" ] || { echo "no source package fetched" >&2; exit 1; }
source_dir() {
  local dirs=("$work"/src/"$1"-[0-9]*/)
  [ -d "${dirs[0]}" ] || { echo "no unpacked source of $1 in $work/src" >&2; exit 1; }
  echo "${dirs[0]%/}"
}

# nasm puts the name of each source file, as it is given, into the object's symbol table, and CMake
# gives it whole: the work folder's path would end up in plughost. nasm has no prefix map, so the
# source is given relative to the build folder nasm runs in, which is the same wherever the work
# folder lies (meson, for dav1d, gives relative names already).
cat >"$work/build/nasm-relative" <<'NASM'
#!/usr/bin/env bash
arguments=()
for argument; do
  case $argument in
    /*.asm) argument=$(realpath --relative-to=. "$argument") ;;
  esac
  arguments+=("$argument")
done
exec nasm "${arguments[@]}"
NASM
chmod +x "$work/build/nasm-relative"

# The project's own rule holds for these too: no contraction into fused multiply-add. Optimised
# at -O2, as Debian builds its own packages of them, rather than CMake's -O3 for Release: their
# hot loops are SIMD code either way, and -O3 costs about a third more compile time (libde265).
common=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  "-DCMAKE_C_FLAGS=$flags"
  "-DCMAKE_CXX_FLAGS=$flags"
  -DCMAKE_INSTALL_PREFIX="$work/prefix"
  -DCMAKE_INSTALL_LIBDIR="$work/prefix/lib"
)
if [ -n "$toolchain" ]; then
  common+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
build() {
  local name=$1 source=$2
  shift 2
  echo "-- third-party: building $name from $source"
  { cmake -S "$source" -B "$work/build/$name" "${common[@]}" "$@" >"$work/build/$name.log" 2>&1 &&
    nice cmake --build "$work/build/$name" -j "$jobs" >>"$work/build/$name.log" 2>&1 &&
    cmake --install "$work/build/$name" >>"$work/build/$name.log" 2>&1; } ||
    { tail -40 "$work/build/$name.log" >&2; exit 1; }
}

if [ "$system" = Linux ]; then
  # Through its own configure script: Debian's source lacks the Windows resource file that zlib's
  # CMake build names on every system.
  echo "-- third-party: building zlib from $(source_dir zlib)"
  rm -rf "$work/build/zlib"
  cp -r "$(source_dir zlib)" "$work/build/zlib"
  (cd "$work/build/zlib" &&
    CHOST=$processor-linux-gnu CFLAGS="-O2 $flags" ./configure --static \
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

# giflib has a plain Makefile for the build machine alone: its library's C files (the Makefile's
# SOURCES) are built through a small CMake project, so the toolchain file names the compiler.
mkdir -p "$work/build/giflib-project"
cat >"$work/build/giflib-project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(giflib C)
set(files dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c
          openbsd-reallocarray.c quantize.c)
list(TRANSFORM files PREPEND "${GIFLIB_SOURCE}/")
add_library(gif STATIC ${files})
set_target_properties(gif PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
install(TARGETS gif ARCHIVE DESTINATION lib)
install(FILES "${GIFLIB_SOURCE}/gif_lib.h" DESTINATION include)
CMAKE
build giflib "$work/build/giflib-project" -DGIFLIB_SOURCE="$(source_dir giflib)"
# libtiff with the codecs plughost reads (none, LZW, PackBits, Deflate through zlib, JPEG through
# the libjpeg above) and none of the optional libraries, tools, tests, documents or C++ interface.
build libtiff "$(source_dir tiff)" \
  -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=OFF -Djpeg12=OFF -Dpixarlog=OFF -Dlibdeflate=OFF \
  -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dtiff-opengl=OFF \
  -DZLIB_LIBRARY="$zlib_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$zlib_root/include" \
  -DJPEG_LIBRARY="$work/prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$work/prefix/include"

# dav1d builds with meson, which for a cross build needs a cross file naming the compilers that the
# toolchain file chooses, as CMake resolves them.
dav1d_target=()
if [ -n "$toolchain" ]; then
  probe=$work/build/toolchain-probe
  mkdir -p "$probe"
  cat >"$probe/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(probe C)
file(WRITE "${CMAKE_BINARY_DIR}/tools.txt" "${CMAKE_C_COMPILER}\n${CMAKE_AR}\n${CMAKE_STRIP}\n")
CMAKE
  cmake -S "$probe" -B "$probe/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$probe.log" 2>&1 ||
    { tail -40 "$probe.log" >&2; exit 1; }
  mapfile -t tool <"$probe/build/tools.txt"
  cat >"$work/build/dav1d-cross.txt" <<CROSS
[binaries]
c = '${tool[0]}'
ar = '${tool[1]}'
strip = '${tool[2]}'
nasm = 'nasm'

[host_machine]
system = '${system,,}'
cpu_family = '$processor'
cpu = '$processor'
endian = 'little'
CROSS
  dav1d_target=(--cross-file "$work/build/dav1d-cross.txt")
fi
# 8-bit and 16-bit pixels (the latter for 10- and 12-bit images), with its assembly (nasm on
# x86-64, the C compiler's assembler on AArch64), without its tools and tests. On Windows it brings
# its own threads.
echo "-- third-party: building dav1d from $(source_dir dav1d)"
(meson setup "$work/build/dav1d" "$(source_dir dav1d)" "${dav1d_target[@]}" \
  --prefix "$work/prefix" --libdir lib --buildtype release -Ddefault_library=static \
  "-Dc_args=$flags" -Dbitdepths=8,16 -Denable_asm=true -Denable_tools=false \
  -Denable_tests=false -Denable_examples=false -Denable_docs=false &&
  nice meson compile -C "$work/build/dav1d" -j "$jobs" &&
  meson install -C "$work/build/dav1d") >"$work/build/dav1d.log" 2>&1 ||
  { tail -40 "$work/build/dav1d.log" >&2; exit 1; }

# The decoder alone: the library otherwise builds its HEVC encoder into itself too, half its
# compile time, and nothing here encodes. Only en265.cc reaches into the encoder's folder.
de265_list=$(source_dir libde265)/libde265/CMakeLists.txt
# shellcheck disable=SC2016  # ${ENCODER_OBJECTS} is CMake's, matched as it stands
sed -i -e '/^  en265\.cc$/d' -e '/^add_subdirectory (encoder)$/d' -e 's/ \${ENCODER_OBJECTS}//' \
  "$de265_list"
if grep -q -e 'en265\.cc' -e 'add_subdirectory (encoder)' -e 'ENCODER_OBJECTS' "$de265_list"; then
  echo "$de265_list is laid out otherwise: its encoder could not be left out" >&2
  exit 1
fi
# No SDL player, no sample decoder or encoder.
build libde265 "$(source_dir libde265)" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF

# Decoding only, through the two decoders above built in: no encoders, no plug-ins loaded at run
# time, no examples or pixbuf loader. The decoders are named outright, and pkg-config looks in the
# prefix alone, so that no library of the build machine is taken.
PKG_CONFIG_LIBDIR="$work/prefix/lib/pkgconfig" \
  build libheif "$(source_dir libheif)" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DWITH_LIBDE265=ON -DWITH_DAV1D=ON -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF \
  -DWITH_AOM_ENCODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
  -DLIBDE265_INCLUDE_DIR="$work/prefix/include" -DLIBDE265_LIBRARY="$work/prefix/lib/libde265.a" \
  -DDAV1D_INCLUDE_DIR="$work/prefix/include" -DDAV1D_LIBRARY="$work/prefix/lib/libdav1d.a"

# What was built, for the record and for the reuse check.
for p in "${packages[@]}"; do
  basename "$(source_dir "${p%/*}")"
done >"$work/prefix/built-from.txt"
