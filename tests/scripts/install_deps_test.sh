#!/usr/bin/env bash
# Runs scripts/install-deps.sh against stand-ins for apt-get, dpkg-query, id, sudo, node and npm, on
# a machine where nothing is installed, and checks which packages each purpose asks for: the main
# job none of the test tools, the test suite all of them; the browser tests' driver installed by
# npm ci for the test suite alone; and the deb-src entries added for the cross build.
# Usage: install_deps_test.sh [REPOSITORY_ROOT]
set -uo pipefail

root=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
script="$root/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stubs="$work/bin"
mkdir -p "$stubs"
# Nothing is installed, unless INSTALLED_ALL is set.
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
[ -n "${INSTALLED_ALL:-}" ] && printf 'install ok installed' && exit 0
echo "dpkg-query: no packages found matching $*" >&2
exit 1
EOF
# Records each call, one line: the subcommand and its package names, options left out.
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
line=""
for a in "$@"; do
  case "$a" in -*) ;; *) line="$line $a" ;; esac
done
echo "${line# }" >>"$APT_LOG"
EOF
# An ordinary user with sudo, so nothing real is ever asked for root.
printf '#!/bin/sh\necho 1000\n' >"$stubs/id"
printf '#!/bin/sh\nexec "$@"\n' >"$stubs/sudo"
# No Node; npm records where it runs and what it is asked.
cat >"$stubs/node" <<'EOF'
#!/bin/sh
[ -n "${INSTALLED_ALL:-}" ] && echo v18.19.0 && exit 0
exit 127
EOF
cat >"$stubs/npm" <<'EOF'
#!/bin/sh
echo "$PWD $*" >>"$NPM_LOG"
EOF
chmod +x "$stubs"/*
# The browser tests' folder, with nothing installed in it yet.
export VARNELLE_WEB_TESTS="$work/web-tests"
mkdir -p "$VARNELLE_WEB_TESTS"
cp "$root/web/tests/package.json" "$VARNELLE_WEB_TESTS/"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the script for a purpose; leaves its exit status in $status and the packages it asked
# apt-get to install, one a line, in $asked.
run() {
  export APT_LOG="$work/apt.log" NPM_LOG="$work/npm.log"
  : >"$APT_LOG"
  : >"$NPM_LOG"
  PATH="$stubs:$PATH" bash "$script" "$@" >"$work/out" 2>&1
  status=$?
  asked=$(sed -n 's/^install //p' "$APT_LOG" | tr ' ' '\n')
}
asks_for() { grep -Eq "^($1)\$" <<<"$asked"; }

# What the test tools are, by package name.
test_tools=(
  "MinGW:g\+\+-mingw-w64-x86-64|binutils-mingw-w64-x86-64"
  "Wine:wine|wine64"
  "valgrind:valgrind"
  "clang-format:clang-format"
  "shell and Python checks:shellcheck|pyflakes3"
  "compiler cache:ccache"
  "GoogleTest sources:googletest"
  "GoogleTest:libgtest-dev"
  "clang:clang"
  "sanitizer runtimes:libclang-rt-14-dev"
  "lld:lld"
  "Node:nodejs|npm"
  "Chromium:chromium"
  "release checks:mmdebstrap|lintian"
  "ARM64 cross build:g\+\+-aarch64-linux-gnu|qemu-user"
  "WebP tools:webp"
  "BMP test profile:libgs-common"
  "Python tests:python3-venv|python3-numpy|python3-pil|python3-distributed|python3-pytest"
  "GIF tools:giflib-tools"
  "TIFF tools:libtiff-tools"
  "HEIF tools:libheif-examples"
)
benchmark="Google Benchmark:libbenchmark-dev"
# The native build, wanted by every purpose.
native="cmake|ninja-build|g\+\+|libpng-dev|libjpeg62-turbo-dev|libwebp-dev|libgif-dev|libtiff-dev|libheif-dev|zlib1g-dev|python3"

for purpose in main test bench fuzz package arm64; do
  run "$purpose"
  [ "$status" -eq 0 ] || { fail "$purpose: exit $status: $(cat "$work/out")"; continue; }
  head -1 "$APT_LOG" | grep -qx update || fail "$purpose: apt-get update does not come first"
  for p in ${native//|/ }; do
    asks_for "$p" || fail "$purpose: does not ask for ${p//\\/}"
  done
  for tool in "${test_tools[@]}" "$benchmark"; do
    name=${tool%%:*} pattern=${tool#*:}
    case "$purpose:$name" in
      test:*|bench:"Google Benchmark"|bench:"WebP tools"|bench:"TIFF tools"|bench:"HEIF tools"|fuzz:clang|fuzz:"sanitizer runtimes"|package:MinGW|package:Wine) wanted=yes ;;
      package:clang|package:lld|package:Node) wanted=yes ;;
      bench:valgrind) wanted=yes ;;
      package:"release checks"|package:"ARM64 cross build") wanted=yes ;;
      arm64:"ARM64 cross build"|arm64:"GoogleTest sources") wanted=yes ;;
      *) wanted=no ;;
    esac
    # The test purpose must ask for every package of a tool, the others for none.
    for p in ${pattern//|/ }; do
      if [ "$wanted" = yes ] && ! asks_for "$p"; then
        fail "$purpose: does not ask for $name (${p//\\/})"
      elif [ "$wanted" = no ] && asks_for "$p"; then
        fail "$purpose: asks for $name (${p//\\/})"
      fi
    done
  done
  # playwright-core by npm ci in the browser tests' folder, for the test suite alone.
  if [ "$purpose" = test ]; then
    grep -qx "$VARNELLE_WEB_TESTS ci --no-audit --no-fund" "$NPM_LOG" ||
      fail "test: no npm ci in the browser tests' folder: $(cat "$NPM_LOG")"
  elif [ -s "$NPM_LOG" ]; then
    fail "$purpose: runs npm: $(cat "$NPM_LOG")"
  fi
done

# Everything already there: nothing is asked of apt-get at all.
INSTALLED_ALL=1 run test
{ [ "$status" -eq 0 ] && [ ! -s "$APT_LOG" ]; } ||
  fail "with everything installed: exit $status, apt-get called: $(cat "$APT_LOG")"

# No purpose or an unknown one is a usage error that installs nothing.
for args in "" "everything" "main test"; do
  run $args
  { [ "$status" -eq 2 ] && grep -q '^usage:' "$work/out" && [ ! -s "$APT_LOG" ]; } ||
    fail "arguments '$args': exit $status, apt-get called: $(cat "$APT_LOG")"
done

# Source packages: with no deb-src entry, the purposes that cross-build the codecs add one for each
# deb entry, both list forms, and update apt's lists; the others leave apt's sources alone.
apt_etc="$work/etc-apt"
mkdir -p "$apt_etc/sources.list.d"
cat >"$apt_etc/sources.list.d/debian.sources" <<'EOF2'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF2
echo "deb [arch=amd64] http://other.example/debian bookworm main contrib" >"$apt_etc/sources.list"
for purpose in main test; do
  VARNELLE_APT_ETC="$apt_etc" INSTALLED_ALL=1 run "$purpose"
  added="$apt_etc/sources.list.d/varnelle-deb-src"
  if [ "$purpose" = main ]; then
    { [ ! -e "$added.sources" ] && [ ! -s "$APT_LOG" ]; } ||
      fail "main: touched apt's sources or lists"
    continue
  fi
  [ "$status" -eq 0 ] || fail "test with sources: exit $status: $(cat "$work/out")"
  grep -qx update "$APT_LOG" || fail "test: apt-get update not run after adding deb-src entries"
  expected_deb822=$'Types: deb-src\nURIs: http://mirror.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'
  [ "$(cat "$added.sources" 2>/dev/null)" = "$expected_deb822" ] ||
    fail "test: Deb822 deb-src entries are: $(cat "$added.sources" 2>&1)"
  [ "$(cat "$added.list" 2>/dev/null)" = "deb-src [arch=amd64] http://other.example/debian bookworm main contrib" ] ||
    fail "test: one-line deb-src entries are: $(cat "$added.list" 2>&1)"
  # Once there, nothing is added again.
  VARNELLE_APT_ETC="$apt_etc" INSTALLED_ALL=1 run "$purpose"
  [ ! -s "$APT_LOG" ] || fail "test: deb-src entries there already, yet apt-get called: $(cat "$APT_LOG")"
done

if [ "$failures" -eq 0 ]; then
  echo "install-deps: every purpose asks for what it should"
else
  echo "install-deps: $failures failures"
  exit 1
fi
