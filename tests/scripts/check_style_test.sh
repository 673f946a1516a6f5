#!/usr/bin/env bash
# scripts/check-format.sh against a planted drift: a copy of a real source file passes, the same
# copy with one badly spaced line fails and is named, and --fix makes it pass again.
# Usage: check_format_test.sh [REPOSITORY_ROOT]
set -uo pipefail

root=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
script="$root/scripts/check-format.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

clean="$work/clean.cpp"
drifted="$work/drifted.cpp"
cp "$root/tools/plughost/program.cpp" "$clean"
cp "$clean" "$drifted"
printf 'int  planted( ){return 0;}\n' >>"$drifted"

bash "$script" "$clean" >"$work/out" 2>&1 || fail "a formatted file fails: $(cat "$work/out")"

bash "$script" "$clean" "$drifted" >"$work/out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a drifted file gives exit status $status, not 1"
grep -q "drifted.cpp" "$work/out" || fail "the drifted file is not named: $(cat "$work/out")"
! grep -q "clean.cpp" "$work/out" || fail "the formatted file is named too"

bash "$script" --fix "$drifted" || fail "--fix failed"
bash "$script" "$drifted" >"$work/out" 2>&1 || fail "still drifted after --fix"
cmp -s <(head -c "$(stat -c %s "$clean")" "$drifted") "$clean" ||
  fail "--fix changed the lines that were formatted already"

if [ "$failures" -ne 0 ]; then
  echo "check-format: $failures failure(s)"
  exit 1
fi
echo "check-format: all passed"
