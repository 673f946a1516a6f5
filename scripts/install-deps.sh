#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine; does nothing for packages
# already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64 wine64 wine
  binutils-mingw-w64-x86-64
  valgrind
  libpng-dev libturbojpeg0-dev
  nasm dpkg-dev libz-mingw-w64-dev libdeflate-dev
)
packages+=("$@")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    command -v sudo >/dev/null || { echo "installing needs root: run as root or install sudo" >&2; exit 1; }
    sudo "$@"
  fi
}
# Another apt run may hold the lock for a while.
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"; }

refresh=no
# The Windows build compiles its image libraries from Debian's source packages, which apt-get
# source finds only through deb-src entries. They copy the machine's own deb entries, so sources
# come from wherever its binary packages do.
if ! apt-get indextargets --format '$(CREATED_BY)' | grep -qx Sources; then
  scratch=$(mktemp -d)
  # Deb822 files: each paragraph whose types include deb, as deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && cat "$f" && echo
  done | awk 'BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
    >"$scratch/varnelle-deb-src.sources"
  # One-line files: "deb [options] URI suite components".
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >"$scratch/varnelle-deb-src.list"
  for f in "$scratch"/*; do
    if [ -s "$f" ]; then
      echo "adding deb-src entries: /etc/apt/sources.list.d/${f##*/}"
      as_root install -m 644 "$f" /etc/apt/sources.list.d/
    fi
  done
  rm -r "$scratch"
  refresh=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $refresh = yes ]; then
  apt_get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
