#!/usr/bin/env bash
# man_page_options_test.sh against planted faults: the real man page passes, and copies of it with
# an option left out, an option --help doesn't list, or a command left out of the synopsis each
# fail with the name of what is wrong.
# Usage: man_page_options_finds_faults.sh PLUGHOST MAN_PAGE
set -uo pipefail

plughost=$1
man_page=$2
check="$(dirname "$0")/man_page_options_test.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash "$check" "$plughost" "$man_page" >"$work/out" 2>&1 || fail "the man page fails: $(cat "$work/out")"

# expect_fault NAME WORD SED_SCRIPT: the man page edited by SED_SCRIPT fails, naming WORD.
expect_fault() {
  local name=$1 word=$2
  sed "$3" "$man_page" >"$work/$name.1"
  cmp -s "$work/$name.1" "$man_page" && { fail "$name: the edit changed nothing"; return; }
  if bash "$check" "$plughost" "$work/$name.1" >"$work/out" 2>&1; then
    fail "$name: passes"
  elif ! grep -q -- "FAIL: .* $word\( \|$\)" "$work/out"; then
    fail "$name: $word is not named: $(cat "$work/out")"
  fi
}
# Every line that names it: its paragraph's head and the examples.
expect_fault option_left_out --null '/\\-\\-null/d'
expect_fault unknown_option --frobnicate '/^\.SH OPTIONS$/a .B \\-\\-frobnicate'
expect_fault command_left_out check '/^\.B plughost check$/d'

[ "$failures" -eq 0 ] || exit 1
echo "man page check: the page passes, and each of 3 planted faults fails it"
