#!/usr/bin/env bash
# Checks the archives that scripts/package.sh wrote into dist/ as their users meet them: the
# checksums and each archive's files; the Linux tree unpacked elsewhere, run from another folder
# and built against by a host project of its own; the libraries and symbol versions its programs
# need; the tree and the .deb run in a minimal Debian 12 root without image libraries, and the
# .deb removed from it without a trace; the Windows folder run under Wine; the ARM64 Linux tree
# run under qemu-user with nothing but glibc and the C++ runtime beside it; the examples built from
# each unpacked archive alone; the npm package installed into an empty project and tested there, and
# the page's zip; and a second packaging, from a clone at another path, giving the same bytes.
# Usage: tests/package/check_release.sh [linux] [windows] [linux-arm64] [web]
#        (default: all four; as given to package.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
here=$repo/tests/package

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux windows linux-arm64 web)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
  "build/package-${platforms[0]/web/wasm}/CMakeCache.txt")
[ -n "$version" ] || { echo "check_release.sh: run scripts/package.sh first" >&2; exit 1; }
linux=varnelle-$version-linux-x64
deb=varnelle_${version}_amd64.deb
wheel=varnelle-$version-py3-none-manylinux_2_34_x86_64.whl
# A minimal Debian 12 (mmdebstrap's minbase: no libpng, no libjpeg), made once per checkout and
# unpacked afresh for each check that runs in it.
minimal_root_tar=$repo/build/minimal-root.tar
windows=varnelle-$version-windows-x64
arm64=varnelle-$version-linux-arm64
npm_package=varnelle-$version.tgz
web=varnelle-$version-web
# The ARM64 programs run under qemu-user, with the libraries of the root given to -L.
arm64_cross_root=/usr/aarch64-linux-gnu
export WINEDEBUG=-all
# The Windows folder is unpacked under a folder whose name no one ANSI code page holds.
windows_folder="ЙНИ 照片"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Wine in the prefix scripts/test.sh gives it, else in the build tree's, as test.sh would; a server
# started here for a prefix chosen here is stopped at the end.
if [[ " ${platforms[*]} " == *" windows "* ]]; then
  if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$repo/build/wine-prefix
    trap 'rm -rf "$work"; wineserver --kill 2>/dev/null || true' EXIT
  fi
  scripts/start-wine.sh >/dev/null || exit 1
fi
# Wine with address randomisation off: see scripts/without-aslr.sh.
wine() { "$repo/scripts/without-aslr.sh" wine "$@"; }
passed=0
failed=0

# Runs one check in a subshell that stops at its first failing command; prints its output on failure.
# (Not within "if" or "&&": bash ignores set -e there, also in subshells.)
check() {
  local what=$1 status
  shift
  (set -e; "$@") >"$work/output" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "ok      $what"
    passed=$((passed + 1))
  else
    echo "FAILED  $what"
    sed 's/^/        /' "$work/output"
    failed=$((failed + 1))
  fi
}

# Fails with a message unless $1 contains $2.
contains() {
  grep -qF -- "$2" <<<"$1" || { printf 'expected "%s" in:\n%s\n' "$2" "$1"; return 1; }
}

checksums_hold() {
  cd "$repo/dist"
  sha256sum -c SHA256SUMS
  for archive in "$@"; do contains "$(cat SHA256SUMS)" "  $archive"; done
}

linux_contents() {
  local listing
  listing=$(tar --numeric-owner -tvzf "dist/$linux.tar.gz")
  # Every entry owned by root, under the one top folder; the files exactly the expected ones.
  [ -z "$(awk '$2 != "0/0"' <<<"$listing")" ]
  tar -tzf "dist/$linux.tar.gz" | grep -v '/$' | sed "s|^$linux/||" | diff - "$here/linux-x64.txt"
}

windows_contents() {
  unzip -Z1 "dist/$windows.zip" | sed "s|^$windows/||" | diff - "$here/windows-x64.txt"
}

# bin/plughost from the unpacked tree, run from an unrelated folder, finds the module of its tree.
linux_tree_runs() {
  local tree=$work/linux/$linux out
  mkdir -p "$work/elsewhere"
  cd "$work/elsewhere"
  [ "$("$tree/bin/plughost" --version)" = "plughost $version" ]
  out=$("$tree/bin/plughost" info)
  contains "$out" "module         $tree/lib/varnelle/varnelle.so"
  contains "$out" 'name           "Varnelle"'
  # --help names the folder this tree's plughost looks in, wherever its lines wrap.
  contains "$("$tree/bin/plughost" --help | tr -s ' \n' '  ')" "this program's ../lib/varnelle/"
  "$tree/bin/plughost" apply "$tree/share/doc/varnelle/samples/dandelions.jpg" tinted.png
  # The built program filters the same photograph to the same bytes.
  "$repo/build/package-linux/bin/plughost" apply "$repo/samples/dandelions.jpg" expected.png
  cmp tinted.png expected.png
}

# Fails unless the ELF file needs no library outside the list $2 and no symbol version of glibc,
# libstdc++ or its ABI above $3, $4 and $5 ("none": not one), from objdump's dynamic symbols and
# version references. The objdump that reads it is $elf_objdump, the build machine's by default.
elf_objdump=objdump
elf_needs_at_most() {
  local file=$1 allowed=$2 library version family number max wrong=0
  local -A maximum=([GLIBC]=$3 [GLIBCXX]=$4 [CXXABI]=$5)
  for library in $("$elf_objdump" -p "$file" | awk '$1 == "NEEDED" {print $2}'); do
    if ! grep -qxF "$library" <<<"${allowed// /$'\n'}"; then
      echo "${file##*/} needs $library (allowed: $allowed)"
      wrong=1
    fi
  done
  for version in $( ("$elf_objdump" -T "$file"; "$elf_objdump" -p "$file") |
    grep -oE '(GLIBCXX|GLIBC|CXXABI)_[0-9][0-9.]*' | sort -u); do
    family=${version%%_*} number=${version#*_} max=${maximum[${version%%_*}]}
    if [ "$max" = none ]; then
      echo "${file##*/} needs $version (none of $family allowed)"
      wrong=1
    elif [ "$(printf '%s\n' "$number" "$max" | sort -V | tail -n 1)" != "$max" ]; then
      echo "${file##*/} needs $version (at most: ${family}_$max)"
      wrong=1
    fi
  done
  [ "$wrong" -eq 0 ]
}

# plughost carries its image libraries and the GCC runtimes, so it runs on any glibc from 2.34 on;
# the module needs the C++ runtime of GCC 5 and glibc 2.14.
linux_libraries() {
  local tree=$work/linux/$linux
  elf_needs_at_most "$tree/bin/plughost" "libc.so.6 libm.so.6 ld-linux-x86-64.so.2" 2.34 none none
  elf_needs_at_most "$tree/lib/varnelle/varnelle.so" "libstdc++.so.6 libm.so.6 libc.so.6" \
    2.14 3.4 1.3.9
  # The Python package's helper: threads from glibc itself, as plughost's.
  elf_needs_at_most "$tree/lib/varnelle/varnelle_pixel_orders.so" "libc.so.6" 2.34 none none
}

deb_libraries() {
  [ -d "$work/deb-files" ] || dpkg-deb -x "dist/$deb" "$work/deb-files"
  elf_needs_at_most "$work/deb-files/usr/bin/plughost" \
    "libc.so.6 libm.so.6 ld-linux-x86-64.so.2" 2.34 none none
  elf_needs_at_most "$work/deb-files/usr/lib/x86_64-linux-gnu/varnelle/varnelle.so" \
    "libstdc++.so.6 libm.so.6 libc.so.6" 2.14 3.4 1.3.9
  elf_needs_at_most "$work/deb-files/usr/lib/x86_64-linux-gnu/varnelle/varnelle_pixel_orders.so" \
    "libc.so.6" 2.34 none none
}

# Unpacks the cached minimal root into $1, making the cache first (about half a minute).
new_minimal_root() {
  [ "$(id -u)" -eq 0 ] || { echo "the minimal root is made and entered as root (mmdebstrap, chroot)"; return 1; }
  if [ ! -f "$minimal_root_tar" ]; then
    mkdir -p "${minimal_root_tar%/*}"
    mmdebstrap --quiet --variant=minbase --format=tar bookworm "$minimal_root_tar.partial"
    mv "$minimal_root_tar.partial" "$minimal_root_tar"
  fi
  mkdir -p "$1"
  tar -xf "$minimal_root_tar" -C "$1"
}

# Runs a command in the root $1 as its root user, with its own /proc (plughost finds itself there).
in_root() {
  local root=$1
  shift
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  unshare --mount --propagation private --fork \
    sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" "$@"
}

# What the host-side build makes of the samples, for the root's outputs to match.
expected_outputs() {
  local out=$work/expected
  [ -d "$out" ] && return
  mkdir -p "$out"
  "$repo/build/package-linux/bin/plughost" apply "$repo/samples/dandelions.jpg" "$out/from-jpeg.png"
  "$repo/build/package-linux/bin/plughost" apply "$repo/docs/images/test-card-before.png" \
    "$out/from-png.png"
}

# The unpacked tree's plughost in a minimal Debian 12 without image libraries: info, a JPEG and a
# PNG filtered as on the build machine, a WebP written and read, a GIF read, and an error reported
# through a C++ exception.
linux_tree_runs_on_minimal_debian() {
  local root=$work/root-tree out
  new_minimal_root "$root"
  [ -z "$(find "$root" -name 'libpng*' -o -name 'libjpeg*' -o -name 'libturbojpeg*' \
    -o -name 'libwebp*' -o -name 'libgif*' -o -name 'libtiff*' -o -name 'libheif*' \
    -o -name 'libde265*' -o -name 'libdav1d*')" ]
  tar -xzf "dist/$linux.tar.gz" -C "$root/opt"
  cp "$repo/samples/dandelions.jpg" "$repo/docs/images/test-card-before.png" \
    "$repo/fuzz/corpus/gif_load_fuzzer/animated.gif" "$root/tmp/"
  out=$(in_root "$root" "/opt/$linux/bin/plughost" info)
  contains "$out" "module         /opt/$linux/lib/varnelle/varnelle.so"
  contains "$out" 'name           "Varnelle"'
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/dandelions.jpg /tmp/from-jpeg.png
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/test-card-before.png /tmp/from-png.png
  expected_outputs
  cmp "$root/tmp/from-jpeg.png" "$work/expected/from-jpeg.png"
  cmp "$root/tmp/from-png.png" "$work/expected/from-png.png"
  # libwebp is linked in too: a WebP written and read back.
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/dandelions.jpg /tmp/from-jpeg.webp
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/from-jpeg.webp /tmp/from-webp.png
  # And giflib: a GIF read.
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/animated.gif /tmp/from-gif.png
  # And libtiff: a TIFF written and read back.
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/dandelions.jpg /tmp/from-jpeg.tif
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/from-jpeg.tif /tmp/from-tiff.png
  # libheif with its HEVC and AV1 decoders too: a HEIC and an AVIF read.
  cp "$repo/fuzz/corpus/heif_load_fuzzer/deep10.heic" \
    "$repo/fuzz/corpus/heif_load_fuzzer/lossless_alpha.avif" "$root/tmp/"
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/deep10.heic /tmp/from-heic.png
  in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/lossless_alpha.avif /tmp/from-avif.png
  mkdir "$root/tmp/folder"
  if out=$(in_root "$root" "/opt/$linux/bin/plughost" apply /tmp/folder /tmp/never.png 2>&1); then
    echo "a folder as input was filtered"
    return 1
  fi
  contains "$out" "is a folder"
}

# The .deb installs with dpkg into a minimal Debian 12, its plughost finds the module under /usr,
# and dpkg -r takes away every file and folder it brought.
deb_installs_runs_and_removes() {
  local root=$work/root-deb out path
  new_minimal_root "$root"
  cp "dist/$deb" "$repo/samples/dandelions.jpg" "$root/tmp/"
  in_root "$root" dpkg -i "/tmp/$deb"
  out=$(in_root "$root" plughost info)
  contains "$out" "module         /usr/lib/x86_64-linux-gnu/varnelle/varnelle.so"
  contains "$(in_root "$root" plughost --help)" "../lib/x86_64-linux-gnu/varnelle/"
  in_root "$root" plughost apply /usr/share/doc/varnelle/samples/dandelions.jpg /tmp/from-jpeg.png
  expected_outputs
  cmp "$root/tmp/from-jpeg.png" "$work/expected/from-jpeg.png"
  in_root "$root" dpkg -L varnelle >"$work/deb-list"
  contains "$(cat "$work/deb-list")" /usr/bin/plughost
  # The folders that were there before (/usr, /usr/bin, ...) stay; nothing else of the list may.
  tar -tf "$minimal_root_tar" | sed -e 's|^\./|/|' -e 's|/$||' | sort -u >"$work/root-before"
  in_root "$root" dpkg -r varnelle
  while read -r path; do
    [ "$path" != /. ] || continue  # dpkg's name for the root folder
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then
      grep -qxF "$path" "$work/root-before" || { echo "left after dpkg -r: $path"; return 1; }
    fi
  done <"$work/deb-list"
  # shellcheck disable=SC2016  # dpkg-query's own field syntax
  [ "$(in_root "$root" dpkg-query -W -f='${db:Status-Status}' varnelle 2>/dev/null)" != installed ]
}

# Debian's package checker finds no error or warning (packaging/deb/lintian-overrides says why the
# linked-in image libraries are meant).
deb_passes_lintian() {
  lintian --fail-on error,warning "dist/$deb"
}

# The examples as a host developer meets them: copied out of the unpacked archive and built against
# it alone. On Linux, the C host (C99, through iplugin_c.h) by its Makefile through pkg-config with
# --define-prefix, which finds the tree wherever it lies, and the C++ host by CMake's find_package.
linux_examples_build() {
  local tree=$work/linux/$linux out
  cp -r "$tree/share/varnelle/examples" "$work/linux-examples"
  cd "$work/linux-examples/c-host"
  PKG_CONFIG_PATH=$tree/lib/pkgconfig make PKG_CONFIG="pkg-config --define-prefix" \
    CFLAGS="-O2 -Wall -Wextra -Wpedantic -Werror"
  out=$(./c_host)
  contains "$out" 'parameter "Color ": initial value 1327728'
  contains "$out" "pixel 0: blue 147, green 193, red 239, alpha 255"
  out=$(cmake -S "$work/linux-examples/cmake-host" -B "$work/linux-examples/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror")
  contains "$out" "varnelle $version in $tree/lib/cmake/varnelle"
  cmake --build "$work/linux-examples/cmake-build"
  out=$("$work/linux-examples/cmake-build/cmake_host")
  contains "$out" "Varnelle from $tree/lib/varnelle/varnelle.so: 4 of 4 pixels as expected"
}

# The version file turns away a host that asks for another major version.
package_refuses_other_major() {
  local out
  mkdir -p "$work/next-major"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(next_major LANGUAGES NONE)' \
    "find_package(varnelle $((${version%%.*} + 1)).0 CONFIG REQUIRED)" >"$work/next-major/CMakeLists.txt"
  if out=$(cmake -S "$work/next-major" -B "$work/next-major/build" \
    -DCMAKE_PREFIX_PATH="$work/linux/$linux" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF 2>&1); then
    echo "configured against the wrong major version"
    return 1
  fi
  contains "$out" "version: $version"
}

# The .deb's pkg-config file names the installed folders, and its examples are there.
deb_host_files() {
  local files=$work/deb-files out
  [ -d "$files" ] || dpkg-deb -x "dist/$deb" "$files"
  out=$(PKG_CONFIG_PATH=$files/usr/lib/x86_64-linux-gnu/pkgconfig pkg-config --cflags \
    --variable=moduledir varnelle)
  [ "$out" = /usr/lib/x86_64-linux-gnu/varnelle ]
  [ -f "$files/usr/share/varnelle/examples/c-host/host.c" ]
  [ -f "$files/usr/lib/x86_64-linux-gnu/cmake/varnelle/varnelleConfig.cmake" ]
}

# The DLL's version resource carries the version in the archive's name.
dll_version_matches() {
  local resource
  resource=$(x86_64-w64-mingw32-windres -J coff -O rc \
    -i "$work/windows/$windows_folder/$windows/varnelle.dll")
  contains "$resource" "FILEVERSION ${version//./, }"
}

# plughost.exe, run under Wine from the unpacked folder, finds the DLL beside it, whatever the
# folder's name.
windows_folder_runs() {
  local out
  cd "$work/windows/$windows_folder/$windows"
  [ "$(wine plughost.exe --version | tr -d '\r')" = "plughost $version" ]
  out=$(wine plughost.exe info)
  contains "$out" "\\$windows_folder\\$windows\\varnelle.dll"
  contains "$out" 'name           "Varnelle"'
  # The DLL is looked for beside the program alone, and --help says no more.
  contains "$(wine plughost.exe --help | tr -d '\r')" "(default: the one beside this program)"
  wine plughost.exe apply samples/dandelions.jpg tinted.png
  [ "$(head -c 8 tinted.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
  # libheif is linked in with its HEVC and AV1 decoders: a HEIC and an AVIF read.
  cp "$repo/fuzz/corpus/heif_load_fuzzer/deep10.heic" \
    "$repo/fuzz/corpus/heif_load_fuzzer/lossless_alpha.avif" .
  wine plughost.exe apply deep10.heic from-heic.png
  wine plughost.exe apply lossless_alpha.avif from-avif.png
}

# On Windows, from the unzipped folder: the C host by MinGW's C compiler alone, and the C++ host
# by CMake cross-compiling with MinGW against the zip's package, both run under Wine.
windows_examples_build() {
  local folder=$work/windows/$windows_folder/$windows out
  # As its README has it: built in the folder, beside the DLL it loads.
  cd "$folder"
  x86_64-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -Iinclude \
    examples/c-host/host.c -o c_host.exe
  out=$(wine c_host.exe varnelle.dll | tr -d '\r')
  contains "$out" "pixel 0: blue 147, green 193, red 239, alpha 255"
  rm c_host.exe
  cp -r "$folder/examples" "$work/windows-examples"
  cd "$work/windows-examples"
  printf '%s\n' 'set(CMAKE_SYSTEM_NAME Windows)' 'set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)' \
    'set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)' 'set(CMAKE_EXE_LINKER_FLAGS_INIT -static)' \
    >mingw.cmake
  out=$(cmake -S cmake-host -B cmake-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/mingw.cmake" \
    -Dvarnelle_DIR="$folder/lib/cmake/varnelle" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror")
  contains "$out" "varnelle $version in $folder/lib/cmake/varnelle"
  cmake --build cmake-build
  out=$(wine cmake-build/cmake_host.exe | tr -d '\r')
  contains "$out" "Varnelle from "
  contains "$out" "cmake-build\\varnelle.dll: 4 of 4 pixels as expected"
}

arm64_contents() {
  tar -tzf "dist/$arm64.tar.gz" | grep -v '/$' | sed "s|^$arm64/||" | diff - "$here/linux-x64.txt"
}

# AArch64's glibc has no symbol version below 2.17, so that is the module's floor there.
arm64_libraries() {
  local tree=$work/arm64/$arm64
  elf_objdump=aarch64-linux-gnu-objdump
  elf_needs_at_most "$tree/bin/plughost" "libc.so.6 libm.so.6 ld-linux-aarch64.so.1" 2.34 none none
  elf_needs_at_most "$tree/lib/varnelle/varnelle.so" "libstdc++.so.6 libm.so.6 libc.so.6" \
    2.17 3.4 1.3.9
  elf_needs_at_most "$tree/lib/varnelle/varnelle_pixel_orders.so" "libc.so.6" 2.34 none none
}

# A root for qemu-user holding the dynamic loader, the C library and the C++ runtime of the cross
# toolchain, and nothing else: no image library.
arm64_bare_root() {
  local root=$work/arm64-root file
  [ -d "$root" ] && { echo "$root"; return; }
  mkdir -p "$root/lib"
  for file in ld-linux-aarch64.so.1 libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1; do
    cp -L "$arm64_cross_root/lib/$file" "$root/lib/"
  done
  echo "$root"
}

# bin/plughost from the unpacked tree, under qemu in the bare root and run from an unrelated
# folder: the module of its tree, the photograph and the test card filtered to the bytes the
# build's own plughost gives (and the x86-64 tree's, when packaged in the same run), and an error
# reported through a C++ exception.
arm64_tree_runs() {
  local tree=$work/arm64/$arm64 root out
  local -a plughost
  root=$(arm64_bare_root)
  plughost=(qemu-aarch64 -L "$root" "$tree/bin/plughost")
  mkdir -p "$work/arm64-elsewhere"
  cd "$work/arm64-elsewhere"
  [ "$("${plughost[@]}" --version)" = "plughost $version" ]
  out=$("${plughost[@]}" info)
  contains "$out" "module         $tree/lib/varnelle/varnelle.so"
  contains "$out" 'name           "Varnelle"'
  "${plughost[@]}" apply "$tree/share/doc/varnelle/samples/dandelions.jpg" from-jpeg.png
  "${plughost[@]}" apply "$repo/docs/images/test-card-before.png" from-png.png
  qemu-aarch64 -L "$arm64_cross_root" "$repo/build/package-linux-arm64/bin/plughost" \
    apply "$repo/samples/dandelions.jpg" expected.png
  cmp from-jpeg.png expected.png
  if [[ " ${platforms[*]} " == *" linux "* ]]; then
    expected_outputs
    cmp from-jpeg.png "$work/expected/from-jpeg.png"
    cmp from-png.png "$work/expected/from-png.png"
  fi
  mkdir folder
  if out=$("${plughost[@]}" apply folder never.png 2>&1); then
    echo "a folder as input was filtered"
    return 1
  fi
  contains "$out" "is a folder"
}

# The wheel: the package's files, RECORD's hashes right, plughost executable, and the module and
# plughost those of the Linux tree.
wheel_contents() {
  python3 - "dist/$wheel" "$work/linux/$linux" "$version" <<'PY'
import base64, hashlib, sys, zipfile
wheel, tree, version = sys.argv[1:]
info = f"varnelle-{version}.dist-info"
with zipfile.ZipFile(wheel) as z:
    names = z.namelist()
    assert names[-1] == f"{info}/RECORD", names
    record = z.read(f"{info}/RECORD").decode().splitlines()
    listed = {}
    for line in record:
        name, digest, size = line.rsplit(",", 2)
        listed[name] = (digest, size)
    assert sorted(listed) == sorted(names), (sorted(listed), sorted(names))
    for name in names[:-1]:
        data = z.read(name)
        want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert listed[name] == (want, str(len(data))), name
    for inside, outside in (("varnelle/_bin/plughost", "bin/plughost"),
                            ("varnelle/_bin/varnelle.so", "lib/varnelle/varnelle.so"),
                            ("varnelle/_bin/varnelle_pixel_orders.so",
                             "lib/varnelle/varnelle_pixel_orders.so")):
        assert z.read(inside) == open(f"{tree}/{outside}", "rb").read(), inside
    assert (z.getinfo("varnelle/_bin/plughost").external_attr >> 16) & 0o777 == 0o755
    for name in ("__init__.py", "__main__.py", "_apply.py", "_command.py", "_files.py",
                 "_pixels.py", "_plugin.py", "_threads.py", "dask.py", "_version.py", "py.typed"):
        assert f"varnelle/{name}" in names, name
    assert "varnelle = varnelle._command:main" in z.read(f"{info}/entry_points.txt").decode()
    wheel_text = z.read(f"{info}/WHEEL").decode()
    assert "Tag: py3-none-manylinux_2_34_x86_64" in wheel_text
    assert f"Version: {version}" in z.read(f"{info}/METADATA").decode()
PY
}

npm_contents() {
  tar -tzf "dist/$npm_package" | sort | diff - <(printf 'package/%s\n' LICENSE README.md \
    index.d.ts index.js package.json | sort)
  contains "$(tar -xzOf "dist/$npm_package" package/package.json)" "\"version\": \"$version\""
}

web_contents() {
  unzip -Z1 "dist/$web.zip" | diff - <(printf "$web/%s\n" LICENSE index.html page.css page.js \
    varnelle.js worker.js)
}

# The same commit packaged again from a second clone, at a path of another length, gives the same
# archives: nothing of where a checkout lies may reach them, besides what linking, installing and
# packing add (times, orders, owners). The clone builds its image libraries afresh, with no compiler
# cache (their assembler once wrote its paths into plughost), from the source packages already
# fetched. The project's own files may come from the run's compiler cache (test.sh's), based in
# each clone: their -ffile-prefix-map makes them alike, and module_reproducible compiles the module
# again with no cache. A clone holds the commit alone, so the checkout may have no other change.
packaging_is_reproducible() {
  local clone=$work/second-clone/varnelle
  while [ ${#clone} -eq ${#repo} ]; do clone+=-again; done
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "the checkout has uncommitted changes, which a clone would not package"
    return 1
  fi
  git clone --quiet --no-hardlinks "$repo" "$clone"
  if [ -d build/third-party-sources ]; then
    mkdir -p "$clone/build"
    ln -s "$repo/build/third-party-sources" "$clone/build/third-party-sources"
  fi
  if ! (cd "$clone" && CCACHE_BASEDIR=$clone scripts/package.sh "${platforms[@]}") \
    >"$work/second-packaging.log" 2>&1; then
    tail -40 "$work/second-packaging.log"
    return 1
  fi
  diff dist/SHA256SUMS "$clone/dist/SHA256SUMS"
}

archives=()
for platform in "${platforms[@]}"; do
  case "$platform" in
    linux) archives+=("$linux.tar.gz" "$wheel" "$deb") ;;
    windows) archives+=("$windows.zip") ;;
    linux-arm64) archives+=("$arm64.tar.gz") ;;
    web) archives+=("$npm_package" "$web.zip") ;;
  esac
done
check "SHA256SUMS covers ${archives[*]} and sha256sum -c passes" checksums_hold "${archives[@]}"
for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then
    mkdir -p "$work/linux"
    tar -xzf "dist/$linux.tar.gz" -C "$work/linux"
    check "$linux.tar.gz holds the install tree" linux_contents
    check "$wheel holds the package, the tree's module, helper and plughost, and a true RECORD" \
      wheel_contents
    check "bin/plughost info and apply from another folder" linux_tree_runs
    check "bin/plughost needs only glibc 2.34, the module glibc 2.14 and libstdc++ 3.4" \
      linux_libraries
    check "bin/plughost runs and filters in a minimal Debian 12 without image libraries" \
      linux_tree_runs_on_minimal_debian
    check "$deb's programs need what the tree's need" deb_libraries
    check "$deb installs, runs and is removed without a trace in a minimal Debian 12" \
      deb_installs_runs_and_removes
    check "lintian passes $deb" deb_passes_lintian
    check "the examples build from the tree alone: C through pkg-config, C++ through find_package" \
      linux_examples_build
    check "find_package refuses another major version" package_refuses_other_major
    check "$deb's pkg-config file, CMake package and examples" deb_host_files
  elif [ "$platform" = linux-arm64 ]; then
    mkdir -p "$work/arm64"
    tar -xzf "dist/$arm64.tar.gz" -C "$work/arm64"
    check "$arm64.tar.gz holds the install tree of linux-x64" arm64_contents
    check "ARM64 bin/plughost needs only glibc 2.34, the module glibc 2.17 and libstdc++ 3.4" \
      arm64_libraries
    check "ARM64 bin/plughost under qemu with only glibc and libstdc++: info, apply, errors" \
      arm64_tree_runs
  elif [ "$platform" = web ]; then
    check "$npm_package holds the package at version $version" npm_contents
    check "$npm_package installs into an empty project and passes its tests" \
      scripts/test-npm.sh "dist/$npm_package"
    check "$web.zip holds the page's folder" web_contents
  else
    mkdir -p "$work/windows/$windows_folder"
    unzip -q "dist/$windows.zip" -d "$work/windows/$windows_folder"
    check "$windows.zip holds the Windows folder" windows_contents
    check "varnelle.dll's version resource is $version" dll_version_matches
    check "plughost.exe info and apply under Wine from its folder" windows_folder_runs
    check "the examples build from the folder alone with MinGW and run under Wine" \
      windows_examples_build
  fi
done
check "packaging again from a clone at another path gives the same checksums" \
  packaging_is_reproducible

echo "package tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
