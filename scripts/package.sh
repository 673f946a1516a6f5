#!/usr/bin/env bash
# Builds the release archives into dist/ from the install rules:
#   varnelle-<version>-linux-x64.tar.gz    the install tree (bin/, lib/, include/, share/)
#   varnelle_<version>_amd64.deb           the same for Debian and Ubuntu, under /usr
#   varnelle-<version>-windows-x64.zip     one folder: varnelle.dll, plughost.exe, include/, docs
#   varnelle-<version>-linux-arm64.tar.gz  the install tree for 64-bit ARM Linux
#   varnelle-<version>-py3-none-manylinux_2_34_x86_64.whl
#                                          the Python package, with the Linux tree's module and plughost
#   varnelle-<version>.tgz                 the npm package, the filter as WebAssembly (npm pack)
#   varnelle-<version>-web.zip             the preview page, one folder to open offline
#   SHA256SUMS                             for the archives written
# The same commit gives the same bytes: every time is the commit's (SOURCE_DATE_EPOCH), entries
# are sorted, owners and modes fixed, and gzip stores no name or time (npm pack gives every entry
# one fixed time of its own).
# Usage: scripts/package.sh [linux] [windows] [linux-arm64] [web]     (default: all four)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux windows linux-arm64 web)
for platform in "${platforms[@]}"; do
  case "$platform" in
    linux | windows | linux-arm64 | web) ;;
    *) fail "unknown platform '$platform'; use linux, windows, linux-arm64 and/or web" ;;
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
# the folder's name. The platform is the name's last part: linux-x64, windows-x64, linux-arm64.
build_and_stage() {
  local preset=$1 platform=$2 version folder
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >&2
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
  folder="varnelle-$version-$platform"
  cmake --install "build/$preset" --prefix "$stage/$folder" >/dev/null
  # Modes from the install rules alone (not the umask), one time for every entry.
  chmod -R u=rwX,go=rX "$stage/$folder"
  find "$stage/$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  echo "$folder"
}

# Fills a packaging/deb template: @NAME@ becomes the value of the variable NAME given as NAME=value.
fill_template() {
  local template=$1 text
  shift
  text=$(<"$template")
  for pair in "$@"; do
    text=${text//"@${pair%%=*}@"/"${pair#*=}"}
  done
  printf '%s\n' "$text"
}

# Builds the package-deb preset (installed under /usr, the module in the multiarch folder where
# its plughost looks) and writes dist/varnelle_<version>_amd64.deb; prints the file's name.
build_deb() {
  local root=$stage/deb version maintainer docdir licence installed_size deb
  cmake --preset package-deb >/dev/null
  cmake --build --preset package-deb >&2
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-deb/CMakeCache.txt)
  maintainer=$(git log -1 --format='%an <%ae>' 2>/dev/null) ||
    fail "not a git checkout: the .deb's maintainer is the last commit's author"
  # Stripped, as Debian's packages are; the tree keeps its symbols.
  DESTDIR=$root cmake --install build/package-deb --strip >/dev/null
  gzip -n -9 "$root/usr/share/man/man1/plughost.1"
  # Why lintian's complaints about the linked-in libraries don't apply here.
  install -D -m 644 packaging/deb/lintian-overrides "$root/usr/share/lintian/overrides/varnelle"
  docdir=$root/usr/share/doc/varnelle
  # The licence is in the copyright file, where Debian's tools look for it.
  rm "$docdir/LICENSE"
  # The Expat text as a copyright-format paragraph: each line indented, blank lines as " .".
  licence=$(sed -e '1,/^Copyright/d' LICENSE | sed -e '/./!s/^$/./' -e 's/^/ /' | sed -e '1{/^ \.$/d}')
  fill_template packaging/deb/copyright.in "MAINTAINER=$maintainer" \
    "COPYRIGHT=$(sed -n 's/^Copyright (c) //p' LICENSE)" "LICENSE_TEXT=$licence" >"$docdir/copyright"
  # CHANGELOG.md's releases, as Debian's tools read a changelog. CHANGELOG.md stays too: the
  # README links to it.
  python3 packaging/deb/changelog.py CHANGELOG.md "$version" "$maintainer" >"$stage/changelog" ||
    fail "CHANGELOG.md gives no Debian changelog for $version"
  gzip -n -9 <"$stage/changelog" >"$docdir/changelog.gz"
  # A loadable library, not a program.
  chmod -R u=rwX,go=rX "$root"
  chmod a-x "$root"/usr/lib/x86_64-linux-gnu/varnelle/varnelle.so
  # Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and one per folder.
  installed_size=$(find "$root" -mindepth 1 \( -type d -printf '1024\n' \) -o -printf '%s\n' |
    awk '{kib += int(($1 + 1023) / 1024)} END {print kib}')
  mkdir -p "$root/DEBIAN"
  fill_template packaging/deb/control.in "VERSION=$version" "MAINTAINER=$maintainer" \
    "INSTALLED_SIZE=$installed_size" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
  chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  deb=varnelle_${version}_amd64.deb
  # dpkg-deb sorts the entries and takes its times from SOURCE_DATE_EPOCH; one xz thread, so the
  # compressed bytes don't depend on the machine's cores.
  dpkg-deb --root-owner-group -Zxz -z9 --threads-max=1 --build "$root" "dist/$deb" >/dev/null
  echo "$deb"
}

written=()

# Writes dist/<folder>.tar.gz from a staged folder.
write_tarball() {
  local folder=$1
  tar -C "$stage" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner -cf - "$folder" | gzip -n -9 >"dist/$folder.tar.gz"
}

for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then
    folder=$(build_and_stage package-linux linux-x64)
    write_tarball "$folder"
    written+=("$folder.tar.gz")
    version=${folder#varnelle-}
    written+=("$(python3 python/build_wheel.py "$stage/$folder" "${version%-linux-x64}" dist)")
    written+=("$(build_deb)")
  elif [ "$platform" = web ]; then
    cmake --preset package-wasm >/dev/null
    cmake --build --preset package-wasm >&2
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-wasm/CMakeCache.txt)
    # npm pack sorts the entries and gives each the same time and mode.
    rm -f "dist/varnelle-$version.tgz"
    npm pack --silent --pack-destination dist build/package-wasm/npm/varnelle >/dev/null
    written+=("varnelle-$version.tgz")
    folder=varnelle-$version-web
    cp -r build/package-wasm/web "$stage/$folder"
    chmod -R u=rwX,go=rX "$stage/$folder"
    find "$stage/$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    rm -f "dist/$folder.zip"
    (cd "$stage" && find "$folder" -type f | sort | zip -X -D -9 -q "../../dist/$folder.zip" -@)
    written+=("$folder.zip")
  elif [ "$platform" = linux-arm64 ]; then
    folder=$(build_and_stage package-linux-arm64 linux-arm64)
    write_tarball "$folder"
    written+=("$folder.tar.gz")
  else
    folder=$(build_and_stage package-windows windows-x64)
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
