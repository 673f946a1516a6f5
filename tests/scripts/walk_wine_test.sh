#!/usr/bin/env bash
# plughost.exe under Wine walks trees that Linux made, which Windows' own calls cannot make: links
# to an ancestor and to a sibling, which Wine shows as folders that are reparse points; names that
# hold characters Windows never takes in a name; a name that is no UTF-8. The walk must end,
# follow no link to a folder, fail each name Windows cannot take alone, and filter the rest.
# Usage: walk_wine_test.sh PLUGHOST_EXE EMULATOR...
set -uo pipefail

plughost=$1
shift
emulator=("$@")
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"

# Wine's drive Z: is the Linux root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# A 1 x 1 PNG.
png() { printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde\0\0\0\x0cIDATx\x9cchhh\0\0\x03\x04\x01\x81\x4b\xd3\xd2\x10\0\0\0\0IEND\xaeB`\x82' >"$1"; }

# walk TREE EXPECTED_STATUS EXPECTED_SUMMARY EXPECTED_OUTPUTS: walks $work/TREE into
# $work/TREE.out. A walk that follows the links never ends: the time limit stops it.
walk() {
  local tree=$1 status=0
  timeout 120 "${emulator[@]}" "$plughost" apply --recursive "$(windows_path "$work/$tree")" \
    --out-dir "$(windows_path "$work/$tree.out")" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ "$status" -eq "$2" ] || fail "$tree: exit status $status, not $2: $(head -c 2000 "$work/err.txt")"
  local summary
  summary=$(tr -d '\r' <"$work/out.txt" | sed 's/;.*//')
  [ "$summary" = "$3" ] || fail "$tree: summary: $summary"
  local outputs
  outputs=$(cd "$work/$tree.out" 2>/dev/null && find . -type f | sort | tr '\n' ' ')
  [ "$outputs" = "$4" ] || fail "$tree: outputs: $outputs"
}

mkdir -p "$work/links/sub" "$work/links/other"
png "$work/links/a.png"
png "$work/links/sub/b.png"
png "$work/links/other/c.png"
ln -s .. "$work/links/sub/up"
ln -s "$work/links" "$work/links/sub/root"
ln -s ../other "$work/links/sub/other"
ln -s a.png "$work/links/alias.png"
# Wine shows no link that leads nowhere, nor a loop of links: they are not in its listing at all.
ln -s missing.png "$work/links/gone.png"
walk links 0 "4 files: 4 filtered, 0 failed" "./a.png ./alias.png ./other/c.png ./sub/b.png "
[ -s "$work/err.txt" ] && fail "links: $(head -c 2000 "$work/err.txt")"

mkdir -p "$work/names"
png "$work/names/a.png"
png "$work/names/$(printf 'no-utf8-\xff.png')"
for name in 'back\slash.png' 'colon:x.png' 'ask?.png' 'star*.png' 'quote".png' 'pipe|x.png' \
  'less<x.png'; do
  png "$work/names/$name"
done
walk names 1 "9 files: 2 filtered, 7 failed" "./a.png ./no-utf8-$(printf '\xef\xbf\xbd').png "
[ "$(wc -l <"$work/err.txt")" -eq 7 ] || fail "names: not one line each: $(head -c 2000 "$work/err.txt")"
for character in "'\\\\'" "':'" "'?'" "'\\*'" "'\"'" "'|'" "'<'"; do
  grep -q "its name holds $character, which Windows does not take in a name" "$work/err.txt" ||
    fail "names: no line for the name with $character: $(cat "$work/err.txt")"
done

finish "plughost.exe walked the Linux trees: links to folders passed over, each name Windows cannot take failed alone"
