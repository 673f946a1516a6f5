#!/usr/bin/env bash
# Checks that a Windows program or DLL imports system DLLs only: the kernel and the C runtime, no
# C++, threading, compression or image library to ship alongside.
# Usage: check_windows_imports.sh FILE
set -euo pipefail
file=$1
status=0
imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr '[:upper:]' '[:lower:]' | sort -u)
while read -r dll; do
  case $dll in
  kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
  *) echo "FAILED: $file imports $dll"; status=1 ;;
  esac
done <<<"$imports"
[ $status -eq 0 ] && echo "imports of $file: ${imports//$'\n'/ }"
exit $status
