#!/usr/bin/env bash
# The style stage: C and C++ sources as .clang-format lays them out, shell scripts that shellcheck
# passes, Python files that pyflakes passes, and includes that keep to the layers (in plughost the
# program uses codec/ and platform/, codec/ uses platform/, platform/ uses neither; the module in
# src/ includes nothing from tools/, tools/hostlib/ nothing from tools/plughost/). Checks every file
# git tracks, or the files named; prints each finding with its file and line and exits 1. --fix
# rewrites the C and C++ files to the format instead: the other findings need a person.
# Usage: scripts/check-style.sh [--fix] [FILE...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd -P)"

fix=no
if [ "${1:-}" = --fix ]; then
  fix=yes
  shift
fi
need() {
  command -v "$1" >/dev/null ||
    { echo "check-style: $1 is not installed (scripts/install-deps.sh test)" >&2; exit 2; }
}

# Paths relative to the root for the files inside it, so that findings name them as the repository
# does and the include rule knows their layer.
files=()
for f in "$@"; do
  [ -f "$f" ] || { echo "check-style: no such file: $f" >&2; exit 2; }
  f=$(realpath -- "$f")
  files+=("${f#"$root/"}")
done
cd "$root"
if [ $# -eq 0 ]; then
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    mapfile -d '' files < <(git ls-files -z)
  else
    mapfile -d '' files < <(find . \( -path ./build -o -path ./dist -o -path ./.git \) -prune -o \
      -type f -print0 | sed -z 's|^\./||')
  fi
fi

cxx=() shell=() python=() others=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted, not yet committed
  case $f in
    *.c | *.cpp | *.h) cxx+=("$f") ;;
    *.sh) shell+=("$f") ;;
    *.py) python+=("$f") ;;
    /*) others+=("$f") ;;
    *) others+=("./$f") ;;  # so that awk takes no name for an assignment or an option
  esac
done
# A script without an extension is known by its first line.
if [ ${#others[@]} -gt 0 ]; then
  while read -r kind f; do
    f=${f#./}
    if [ "$kind" = shell ]; then shell+=("$f"); else python+=("$f"); fi
  done < <(awk 'FNR == 1 {
      if ($0 ~ /^#!.*python/) print "python " FILENAME
      else if ($0 ~ /^#!.*[\/ ](ba|da)?sh([ \t]|$)/) print "shell " FILENAME
      nextfile
    }' "${others[@]}")
fi

# The style file by its path, so that a file outside the tree is held to the same rules.
style="--style=file:$root/.clang-format"
if [ "$fix" = yes ]; then
  [ ${#cxx[@]} -eq 0 ] || { need clang-format && clang-format "$style" -i -- "${cxx[@]}"; }
  exit 0
fi
[ ${#cxx[@]} -eq 0 ] || need clang-format
[ ${#shell[@]} -eq 0 ] || need shellcheck
[ ${#python[@]} -eq 0 ] || need pyflakes3

check_format() {
  [ ${#cxx[@]} -gt 0 ] || return 0
  local report drifted
  # One run over all of them; its messages start "FILE:LINE:COLUMN: error:".
  report=$(clang-format "$style" --dry-run --Werror -- "${cxx[@]}" 2>&1) && return 0
  # The first line that differs in each file.
  mapfile -t drifted < <(sed -n 's/^\(.*:[0-9]*\):[0-9]*: error: .*/\1/p' <<<"$report" |
    awk '{ file = $0; sub(/:[0-9]+$/, "", file) } !seen[file]++')
  if [ ${#drifted[@]} -eq 0 ]; then
    echo "check-style: clang-format failed:"
    head -20 <<<"$report"
  else
    echo "check-style: ${#drifted[@]} file(s) differ from .clang-format;" \
      "scripts/check-style.sh --fix rewrites them:"
    printf '  %s\n' "${drifted[@]}"
  fi
  return 1
}

check_shell() {
  [ ${#shell[@]} -gt 0 ] || return 0
  # -x follows the files a script sources; their source= directives name them from the root.
  local report
  report=$(shellcheck -x -f gcc -- "${shell[@]}" 2>&1) && return 0
  echo "check-style: shellcheck:"
  echo "$report"
  return 1
}

check_python() {
  [ ${#python[@]} -gt 0 ] || return 0
  local report
  report=$(pyflakes3 -- "${python[@]}" 2>&1) && return 0
  echo "check-style: pyflakes3:"
  echo "$report"
  return 1
}

# The part of the code that a path in the repository belongs to.
part_of() {
  case $1 in
    tools/plughost/platform/*) part=platform ;;
    tools/plughost/codec/*) part=codec ;;
    tools/plughost/*) part=program ;;
    tools/hostlib/*) part=hostlib ;;
    tools/*) part=tools ;;
    src/*) part=module ;;
    *) part=other ;;
  esac
}
# A relative path with its "." and ".." steps taken, as the compiler takes them.
normalise() {
  local IFS=/ word steps kept=()
  read -ra steps <<<"$1"
  for word in "${steps[@]}"; do
    case $word in
      "" | .) ;;
      ..)
        if [ ${#kept[@]} -gt 0 ] && [ "${kept[-1]}" != .. ]; then
          unset 'kept[-1]'
        else
          kept+=(..)
        fi ;;
      *) kept+=("$word") ;;
    esac
  done
  path="${kept[*]}"
}
# Each include is found as the compiler finds it: a quoted name in the including file's own folder
# first, then in the build's include folders (plughost's, the tools', the module's, the
# interface's).
include_folders=(tools/plughost tools src include)
check_includes() {
  local sources=() f file text line delimiter name candidate target from rule report=""
  for f in "${cxx[@]}"; do
    case $f in tools/* | src/*) sources+=("$f") ;; esac
  done
  [ ${#sources[@]} -gt 0 ] || return 0
  local pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'
  # grep -Z ends each file's name with a NUL, then "LINE:TEXT".
  while IFS= read -r -d '' file && IFS=: read -r line text; do
    [[ $text =~ $pattern ]] || continue
    delimiter=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]} target=""
    if [ "$delimiter" = '"' ]; then
      normalise "${file%/*}/$name"
      [ -f "$path" ] && target=$path
    fi
    if [ -z "$target" ]; then
      for candidate in "${include_folders[@]}"; do
        normalise "$candidate/$name"
        if [ -f "$path" ]; then
          target=$path
          break
        fi
      done
    fi
    [ -n "$target" ] || continue  # a system header, or one the compiler won't find either
    part_of "$file"
    from=$part
    part_of "$target"
    case "$from>$part" in
      platform\>codec | platform\>program) rule="platform/ uses neither codec/ nor the program" ;;
      codec\>program) rule="codec/ uses platform/, not the program" ;;
      module\>platform | module\>codec | module\>program | module\>hostlib | module\>tools)
        rule="the module (src/) includes nothing from tools/" ;;
      hostlib\>platform | hostlib\>codec | hostlib\>program)
        rule="tools/hostlib/ includes nothing from tools/plughost/" ;;
      *) rule="" ;;
    esac
    [ -z "$rule" ] || report+="$file:$line: includes $target: $rule"$'\n'
  done < <(grep -Z -n -E '^[[:space:]]*#[[:space:]]*include' -- "${sources[@]}" || true)
  [ -n "$report" ] || return 0
  echo "check-style: includes against the layers:"
  printf '%s' "$report"
  return 1
}

# The checks side by side, each into a file of its own, reported in a fixed order.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
checks=(format shell python includes)
pids=()
for check in "${checks[@]}"; do
  "check_$check" >"$scratch/$check" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!checks[@]}"; do
  wait "${pids[$i]}" || failed=$((failed + 1))
  cat "$scratch/${checks[$i]}" >&2
done
if [ "$failed" -ne 0 ]; then
  echo "check-style: $failed of ${#checks[@]} checks failed" >&2
  exit 1
fi
