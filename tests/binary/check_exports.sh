#!/usr/bin/env bash
# Checks a built module's export table (and, for the DLL, its imports) against what hosts rely on.
# Usage: check_exports.sh linux MODULE.so | check_exports.sh windows MODULE.dll
set -euo pipefail
platform=$1
module=$2
expected_exports=$'Create_Plugin\nGetCategory\nGetPluginID\nGetPluginName\nRelease_Plugin'
status=0
fail() { echo "FAILED: $*"; status=1; }

case $platform in
linux)
  # Every defined dynamic symbol: exactly the five, nothing of the C++ runtime.
  exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
  [ "$exports" = "$expected_exports" ] || fail "exports are:"$'\n'"$exports"
  ;;
windows)
  dump=$(x86_64-w64-mingw32-objdump -p "$module")
  name=$(sed -n 's/^Name[[:space:]]\+[0-9a-f]\+[[:space:]]\+//p' <<<"$dump")
  [ "$name" = "varnelle.dll" ] || fail "export table names the module '$name'"
  # Names come as "[   k] Name" after "[Ordinal/Name Pointer] Table"; ordinal = base + k.
  base=$(sed -n 's/^Ordinal Base[[:space:]]\+//p' <<<"$dump")
  table=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *\([0-9]\+\)\] \(.*\)$/\1 \2/p' <<<"$dump" |
    while read -r index export_name; do echo "$((base + index)) $export_name"; done)
  expected_table=$'1 Create_Plugin\n2 GetCategory\n3 GetPluginID\n4 GetPluginName\n5 Release_Plugin'
  [ "$table" = "$expected_table" ] || fail "ordinals and names are:"$'\n'"$table"
  bash "$(dirname "$0")/check_windows_imports.sh" "$module" || status=1
  ;;
*)
  echo "usage: $0 linux|windows MODULE" >&2
  exit 2
  ;;
esac
[ $status -eq 0 ] && echo "exports of $module: ok"
exit $status
