#!/usr/bin/env bash
# Checks C and C++ sources against the repository's .clang-format: every file git tracks, or the
# files named. Lists the files that drift and exits 1; --fix rewrites them instead.
# Usage: scripts/check-format.sh [--fix] [FILE...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

fix=no
if [ "${1:-}" = --fix ]; then
  fix=yes
  shift
fi
command -v clang-format >/dev/null ||
  { echo "check-format: clang-format is not installed (scripts/install-deps.sh test)" >&2; exit 2; }

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git -C "$root" ls-files -z -- '*.c' '*.cpp' '*.h' |
      sed -z "s|^|$root/|")
  else
    mapfile -d '' files < <(find "$root" -path "$root/build" -prune -o \
      \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -type f -print0)
  fi
fi
[ ${#files[@]} -gt 0 ] || exit 0

# The style file by its path, so that a file outside the tree is held to the same rules.
style="--style=file:$root/.clang-format"
if [ "$fix" = yes ]; then
  clang-format "$style" -i -- "${files[@]}"
  exit 0
fi
# One run over all of them; its messages start "FILE:LINE:COLUMN: error:".
report=$(clang-format "$style" --dry-run --Werror -- "${files[@]}" 2>&1) && exit 0
mapfile -t drifted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$report" | sort -u)
if [ ${#drifted[@]} -eq 0 ]; then
  echo "check-format: clang-format failed:" >&2
  echo "$report" | head -20 >&2
  exit 1
fi
if [ ${#drifted[@]} -gt 0 ]; then
  echo "check-format: ${#drifted[@]} file(s) differ from .clang-format;" \
    "scripts/check-format.sh --fix rewrites them:" >&2
  printf '  %s\n' "${drifted[@]#"$root/"}" >&2
  exit 1
fi
