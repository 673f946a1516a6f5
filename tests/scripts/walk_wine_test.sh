#!/usr/bin/env bash
# plughost.exe under Wine walks a tree that Linux made, which Windows' own calls cannot make: links
# to an ancestor and to a sibling, which Wine shows as folders that are reparse points; names that
# hold characters Windows never takes in a name; a name that is no UTF-8. The walk must end,
# follow no link to a folder, fail each name Windows cannot take alone, and filter the rest.
# Usage: walk_wine_test.sh PLUGHOST_EXE EMULATOR...
set -uo pipefail

plughost=$1
shift
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"

# Wine's drive Z: is the Linux root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# A 1 x 1 PNG.
png() { printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde\0\0\0\x0cIDATx\x9cchhh\0\0\x03\x04\x01\x81\x4b\xd3\xd2\x10\0\0\0\0IEND\xaeB`\x82' >"$1"; }

in=$work/in
mkdir -p "$in/sub" "$in/other"
png "$in/a.png"
png "$in/sub/b.png"
png "$in/other/c.png"
ln -s .. "$in/sub/up"
ln -s "$in" "$in/sub/root"
ln -s ../other "$in/sub/other"
ln -s a.png "$in/alias.png"
png "$in/$(printf 'no-utf8-\xff.png')"
for name in 'back\slash.png' 'colon:x.png' 'ask?.png' 'star*.png' 'quote".png' 'pipe|x.png' \
  'less<x.png'; do
  png "$in/$name"
done
# Wine shows no link that leads nowhere, nor a loop of links: they are not in the listing at all.
ln -s missing.png "$in/gone.png"

# A walk that follows the links never ends: the time limit stops it.
status=0
timeout 120 "$@" "$plughost" apply --recursive "$(windows_path "$in")" \
  --out-dir "$(windows_path "$work/out")" >"$work/out.txt" 2>"$work/err.txt" || status=$?
tr -d '\r' <"$work/out.txt" >"$work/summary.txt"
[ "$status" -eq 1 ] || fail "exit status $status, not 1: $(head -c 2000 "$work/err.txt")"
summary=$(sed 's/;.*//' "$work/summary.txt")
[ "$summary" = "12 files: 5 filtered, 7 failed" ] || fail "summary: $summary"
[ "$(wc -l <"$work/err.txt")" -eq 7 ] || fail "not one line per name: $(head -c 2000 "$work/err.txt")"
for character in "'\\\\'" "':'" "'?'" "'\\*'" "'\"'" "'|'" "'<'"; do
  grep -q "its name holds $character, which Windows does not take in a name" "$work/err.txt" ||
    fail "no line for the name with $character: $(cat "$work/err.txt")"
done
outputs=$(cd "$work/out" && find . -type f | sort | tr '\n' ' ')
expected="./a.png ./alias.png ./no-utf8-$(printf '\xef\xbf\xbd').png ./other/c.png ./sub/b.png "
[ "$outputs" = "$expected" ] || fail "outputs: $outputs"

finish "plughost.exe walked the Linux tree: links to folders passed over, each name Windows cannot take failed alone"
