#!/usr/bin/env bash
# Checks the archives that scripts/package.sh wrote into dist/ as their users meet them: the
# checksums and each archive's files; the Linux tree unpacked elsewhere, run from another folder
# and built against by a host project of its own; the Windows folder run under Wine; and a second
# packaging, from clean builds, giving the same bytes.
# Usage: tests/package/check_release.sh [linux] [windows]     (default: both; as given to package.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
here=$repo/tests/package

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux windows)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/package-${platforms[0]}/CMakeCache.txt")
[ -n "$version" ] || { echo "check_release.sh: run scripts/package.sh first" >&2; exit 1; }
linux=varnelle-$version-linux-x64
windows=varnelle-$version-windows-x64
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
  "$tree/bin/plughost" apply "$tree/share/doc/varnelle/samples/dandelions.jpg" tinted.png
  # The built program filters the same photograph to the same bytes.
  "$repo/build/package-linux/bin/plughost" apply "$repo/samples/dandelions.jpg" expected.png
  cmp tinted.png expected.png
}

# A host project outside the tree finds the package, builds against varnelle::interface and loads
# $<TARGET_FILE:varnelle::module>.
consumer_builds() {
  local tree=$work/linux/$linux out
  cp -r "$here/consumer" "$work/consumer"
  out=$(cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$tree" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  contains "$out" "varnelle $version in $tree/lib/cmake/varnelle"
  cmake --build "$work/consumer/build"
  out=$("$work/consumer/build/consumer")
  contains "$out" "Varnelle from $tree/lib/varnelle/varnelle.so: 4 of 4 pixels as expected"
}

# The version file turns away a host that asks for another major version.
consumer_refuses_other_major() {
  local out
  mkdir -p "$work/consumer-next"
  if out=$(cmake -S "$work/consumer" -B "$work/consumer-next" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/linux/$linux" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DVARNELLE_WANTED=$((${version%%.*} + 1)).0 2>&1); then
    echo "configured against the wrong major version"
    return 1
  fi
  contains "$out" "version: $version"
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
  wine plughost.exe apply samples/dandelions.jpg tinted.png
  [ "$(head -c 8 tinted.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
}

# Clean builds of the same commit give the same archives.
packaging_is_reproducible() {
  cp dist/SHA256SUMS "$work/SHA256SUMS.first"
  rm -rf build/package-linux build/package-windows
  scripts/package.sh "${platforms[@]}" >/dev/null 2>&1
  diff "$work/SHA256SUMS.first" dist/SHA256SUMS
}

archives=()
for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then archives+=("$linux.tar.gz"); else archives+=("$windows.zip"); fi
done
check "SHA256SUMS covers ${archives[*]} and sha256sum -c passes" checksums_hold "${archives[@]}"
for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then
    mkdir -p "$work/linux"
    tar -xzf "dist/$linux.tar.gz" -C "$work/linux"
    check "$linux.tar.gz holds the install tree" linux_contents
    check "bin/plughost info and apply from another folder" linux_tree_runs
    check "a host project builds against find_package(varnelle) and filters" consumer_builds
    check "find_package refuses another major version" consumer_refuses_other_major
  else
    mkdir -p "$work/windows/$windows_folder"
    unzip -q "dist/$windows.zip" -d "$work/windows/$windows_folder"
    check "$windows.zip holds the Windows folder" windows_contents
    check "varnelle.dll's version resource is $version" dll_version_matches
    check "plughost.exe info and apply under Wine from its folder" windows_folder_runs
  fi
done
check "packaging again from clean builds gives the same checksums" packaging_is_reproducible

echo "package tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
