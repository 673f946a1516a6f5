#!/usr/bin/env bash
# Checks a built module's export table against what hosts rely on; for the DLL also its imports
# (system DLLs alone, no thread control: the module starts no thread) and that it is stripped, its
# debug information in the file beside it that its debug link names.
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
  threads=$(sed -n '/DLL Name/,$p' <<<"$dump" | { grep -owE \
    'CreateThread|CreateRemoteThread|_beginthread|_beginthreadex|ExitThread|_endthreadex|TerminateThread|ResumeThread|SuspendThread|SetThreadPriority|GetThreadContext|SetThreadContext' ||
    true; } | sort -u | tr '\n' ' ')
  [ -z "$threads" ] || fail "imports thread-control functions: $threads"
  debug_sections=$(x86_64-w64-mingw32-objdump -h "$module" | awk '$2 ~ /^\.debug/ {print $2}' |
    tr '\n' ' ')
  [ -z "$debug_sections" ] || fail "carries debug information: $debug_sections"
  # .gnu_debuglink: the file's name, NUL-padded to a multiple of 4, then its CRC-32 (as gzip's).
  scratch=$(mktemp)
  x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$scratch" "$module" "$scratch.dll" \
    2>/dev/null || true
  rm -f "$scratch.dll"
  link_name=$(head -c "$(($(stat -c %s "$scratch") - 4))" "$scratch" | tr -d '\0')
  link_crc=$(tail -c 4 "$scratch" | od -An -tx4 | tr -d ' ')
  rm -f "$scratch"
  debug_file=$(dirname "$module")/$link_name
  if [ "$link_name" != "$(basename "$module").debug" ] || [ ! -f "$debug_file" ]; then
    fail "no debug link to $(basename "$module").debug beside it (the link names '$link_name')"
  else
    file_crc=$(gzip -c <"$debug_file" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
    [ "$link_crc" = "$file_crc" ] || fail "the debug link's CRC $link_crc is not $link_name's, $file_crc"
  fi
  ;;
*)
  echo "usage: $0 linux|windows MODULE" >&2
  exit 2
  ;;
esac
[ $status -eq 0 ] && echo "exports of $module: ok"
exit $status
