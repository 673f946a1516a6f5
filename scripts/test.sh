#!/usr/bin/env bash
# The whole test suite from a clean checkout: installs what is missing, checks the sources' style,
# then configures, builds and tests the native, WebAssembly (in Node and Chromium, against the
# native build's plughost), Windows (under Wine), ARM64 Linux (under qemu-user) and sanitizer
# builds, packages the release archives and checks them, and fuzzes each fuzz target
# for a bounded time (FUZZ_SECONDS, default 10 per target here, against 60 for scripts/fuzz.sh
# alone: with seven targets, CI's time stays bounded).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

# Each stage's heading says how far into the run it starts, to see where CI's time goes.
stage() { echo "==== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
stage style
scripts/check-style.sh

export WINEDEBUG=-all
# A Wine prefix of the run's own, inside the build tree: every clean checkout starts Wine for the
# first time as a newcomer's machine does, and the user's own prefix is left alone. Everything
# below that runs Wine (the Windows tests, the release checks) inherits it.
export WINEPREFIX=$PWD/build/wine-prefix
scripts/start-wine.sh

# One compiler cache for the run's build trees, in the checkout: the release and benchmark presets
# compile the module and plughost as the test presets did, and each tree would compile them again.
export CCACHE_DIR=$PWD/build/ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache

log=$(mktemp)
trap 'rm -f "$log"; wineserver --kill 2>/dev/null || true' EXIT
for preset in linux wasm windows linux-arm64 asan tsan; do
  stage "$preset"
  cmake --workflow --preset "$preset" 2>&1 | tee -a "$log"
done
stage package
scripts/package.sh
tests/package/check_release.sh | tee -a "$log"
stage python
scripts/test-python.sh | tee -a "$log"

# ctest's "N% tests passed, F tests failed out of T", summed over the presets, the release
# checks' "package tests: P passed, F failed" and pytest's "[F failed, ]P passed[, ...] in S s".
read -r passed failed < <(awk '
  /^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$/ {failed += $4; total += $NF}
  /^package tests: [0-9]+ passed, [0-9]+ failed$/ {failed += $5; total += $3 + $5}
  /^([0-9]+ [a-z]+, )*[0-9]+ [a-z]+ in [0-9.]+s/ {
    for (i = 1; i < NF; i++) {
      if ($(i + 1) ~ /^passed,?$/) total += $i
      if ($(i + 1) ~ /^failed,?$/) {failed += $i; total += $i}
    }
  }
  END {print total - failed, failed}' "$log")

# The benchmarks aren't run here (timings need a quiet machine), only built.
stage "bench (build only)"
cmake --preset bench >/dev/null
cmake --build --preset bench

stage fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
stage "all presets passed"
echo "tests: $passed passed, $failed failed"
