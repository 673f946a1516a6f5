#!/usr/bin/env bash
# Builds the release archives into dist/ from the install rules:
#   varnelle-<version>-linux-x64.tar.gz    the install tree (bin/, lib/, include/, share/)
#   varnelle-<version>-windows-x64.zip     one folder: varnelle.dll, plughost.exe, include/, docs
#   SHA256SUMS                             for the archives written
# The same commit gives the same bytes: every time is the commit's (SOURCE_DATE_EPOCH), entries
# are sorted, owners and modes fixed, and gzip stores no name or time.
# Usage: scripts/package.sh [linux] [windows]     (default: both)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux windows)
for platform in "${platforms[@]}"; do
  case "$platform" in
    linux | windows) ;;
    *) fail "unknown platform '$platform'; use linux and/or windows" ;;
  esac
done

scripts/install-deps.sh package

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
fi
export SOURCE_DATE_EPOCH
# zip stores local time; sort orders bytes.
export TZ=UTC LC_ALL=C

stage=build/package-stage
rm -rf "$stage"
mkdir -p "$stage" dist
# A run that fails leaves no checksums of an earlier run's archives.
rm -f dist/SHA256SUMS

# Configures and builds a package preset, then installs it into $stage/<archive folder>; prints
# the folder's name.
build_and_stage() {
  local preset=$1 platform=$2 version folder
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >&2
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
  folder="varnelle-$version-$platform-x64"
  cmake --install "build/$preset" --prefix "$stage/$folder" >/dev/null
  # Modes from the install rules alone (not the umask), one time for every entry.
  chmod -R u=rwX,go=rX "$stage/$folder"
  find "$stage/$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  echo "$folder"
}

written=()

for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then
    folder=$(build_and_stage package-linux linux)
    tar -C "$stage" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
      --owner=0 --group=0 --numeric-owner -cf - "$folder" | gzip -n -9 >"dist/$folder.tar.gz"
    written+=("$folder.tar.gz")
  else
    folder=$(build_and_stage package-windows windows)
    [ -f "$stage/$folder/plughost.exe" ] ||
      fail "build/package-windows has no plughost.exe: the windows preset does not build plughost" \
        "yet, so the Windows archive can't be made (scripts/package.sh linux makes the Linux one)"
    rm -f "dist/$folder.zip"
    # -X: no owner or extra time fields; -D: no folder entries, only files.
    (cd "$stage" && find "$folder" -type f | sort | zip -X -D -9 -q "../../dist/$folder.zip" -@)
    written+=("$folder.zip")
  fi
done

(cd dist && sha256sum "${written[@]}" >SHA256SUMS)
for archive in "${written[@]}"; do
  echo "dist/$archive ($(stat -c %s "dist/$archive") bytes)"
done
echo "dist/SHA256SUMS"
