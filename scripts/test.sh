#!/usr/bin/env bash
# The whole test suite from a clean checkout: installs what is missing, then configures, builds and
# tests the native, Windows (under Wine) and sanitizer builds, and fuzzes each fuzz target for a
# bounded time (FUZZ_SECONDS, default 60 per target).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

export WINEDEBUG=-all
# The first Wine start on a machine creates its prefix; do it once, before tests are timed.
wineboot --init >/dev/null 2>&1 || true

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in linux windows asan tsan; do
  echo "==== $preset"
  cmake --workflow --preset "$preset" 2>&1 | tee -a "$log"
done
# ctest's "N% tests passed, F tests failed out of T", summed over the presets.
read -r passed failed < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" |
  awk '{failed += $1; total += $2} END {print total - failed, failed}')

# The benchmarks aren't run here (timings need a quiet machine), only built.
echo "==== bench (build only)"
cmake --preset bench >/dev/null
cmake --build --preset bench

echo "==== fuzz"
scripts/fuzz.sh
echo "==== all presets passed"
echo "tests: $passed passed, $failed failed"
