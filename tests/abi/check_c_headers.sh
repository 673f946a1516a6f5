#!/usr/bin/env bash
# Compiles every public header, alone and all together, as each C and C++ standard a host may use,
# with each compiler given, warnings as errors. A C compiler (its name ends in gcc, or is clang)
# takes C99, C11 and C17; a C++ one C++11 to C++20.
# Usage: check_c_headers.sh INCLUDE_DIR COMPILER...
set -euo pipefail
include=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
headers=(exports.h iplugin_c.h plugin_parameter.h version.h)
for compiler in "$@"; do
  case $compiler in
  *++*) standards=(c++11 c++14 c++17 c++20) suffix=cpp; headers+=(iplugin.h) ;;
  *) standards=(c99 c11 c17) suffix=c ;;
  esac
  for header in "${headers[@]}" all; do
    source=$work/$header.$suffix
    if [ "$header" = all ]; then
      printf '#include <varnelle/%s>\n' "${headers[@]}" >"$source"
    else
      printf '#include <varnelle/%s>\n' "$header" >"$source"
    fi
    # Something to compile besides the declarations: an empty unit is itself a pedantic warning.
    echo 'int varnelle_header_check(void);' >>"$source"
    for standard in "${standards[@]}"; do
      if ! "$compiler" -std="$standard" -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
        -I "$include" "$source" 2>"$work/errors"; then
        echo "FAILED: $compiler -std=$standard with $header:"
        cat "$work/errors"
        status=1
      fi
    done
  done
done
[ $status -eq 0 ] && echo "headers compile with: $*"
exit $status
