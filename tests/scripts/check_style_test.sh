#!/usr/bin/env bash
# scripts/check-style.sh against planted faults. A copy of a real source file passes, the same copy
# with one badly spaced line fails and is named, and --fix makes it pass again. In a small
# repository of its own that passes, each planted fault (a shellcheck warning, a Python fault, an
# include against the layers, a format drift) fails the stage with a message naming its file and
# line, and no other file; the same tree outside git gives the same findings; a missing tool is one
# message and exit status 2.
# Usage: check_style_test.sh [REPOSITORY_ROOT]
set -uo pipefail

root=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
script="$root/scripts/check-style.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- Named files: the format ----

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

# ---- A repository of its own ----

# A tree that passes: a file of each kind, and each layer including what it may.
make_tree() {
  local tree=$1
  mkdir -p "$tree"/{scripts,ci,python,include/varnelle,src/filter,tools/hostlib}
  mkdir -p "$tree"/tools/plughost/{codec,platform}
  cp "$script" "$tree/scripts/check-style.sh"
  cp "$root/.clang-format" "$tree/"
  cat >"$tree/scripts/tool.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
echo "tool: $1"
EOF
  cat >"$tree/ci/run" <<'EOF'
#!/bin/sh
set -eu
exec scripts/tool.sh "$@"
EOF
  printf 'import sys\n\nprint(sys.argv)\n' >"$tree/python/tool.py"
  printf '#!/usr/bin/env python3\nimport sys\n\nprint(sys.argv)\n' >"$tree/scripts/make-thing"
  local header
  for header in include/varnelle/exports.h src/filter/filter.h tools/hostlib/module_loader.h \
    tools/plughost/program.h tools/plughost/codec/image.h tools/plughost/platform/file_io.h; do
    printf '#pragma once\n' >"$tree/$header"
  done
  # source_file FILE INCLUDE...: a file of the includes given, each in a block of its own.
  source_file() {
    local file=$1 name
    shift
    for name; do printf '#include %s\n\n' "$name"; done >"$tree/$file"
    printf 'int f() { return 0; }\n' >>"$tree/$file"
  }
  source_file tools/plughost/program.cpp '"program.h"' '"codec/image.h"' '"platform/file_io.h"' \
    '"hostlib/module_loader.h"'
  source_file tools/plughost/codec/image.cpp '"codec/image.h"' '"platform/file_io.h"' \
    '"hostlib/module_loader.h"'
  source_file tools/plughost/platform/file_io.cpp '"platform/file_io.h"' \
    '"hostlib/module_loader.h"' '<varnelle/exports.h>'
  source_file tools/hostlib/module_loader.cpp '"hostlib/module_loader.h"' '"varnelle/exports.h"'
  source_file src/filter/filter.cpp '"filter/filter.h"' '"varnelle/exports.h"' '<vector>'
  git -C "$tree" init -q && git -C "$tree" add -A
}
make_tree "$work/clean-tree"

bash "$work/clean-tree/scripts/check-style.sh" >"$work/out" 2>&1 ||
  fail "the clean tree fails: $(cat "$work/out")"
[ ! -s "$work/out" ] || fail "the clean tree prints: $(cat "$work/out")"

# FILE|LINE APPENDED|FINDING: each planted alone, the finding a pattern of the stage's line for it,
# in which @ stands for FILE:LINE, LINE being the one appended.
cases=(
  'scripts/tool.sh|unused=1|^@:[0-9]+: warning: unused appears unused.*\[SC2034\]$'
  'ci/run|unused=1|^@:[0-9]+: warning: unused appears unused.*\[SC2034\]$'
  'python/tool.py|print(undefined_name)|^@:[0-9]+: undefined name .undefined_name.$'
  'scripts/make-thing|import os|^@:[0-9]+: .os. imported but unused$'
  'tools/plughost/platform/file_io.cpp|#include "codec/image.h"|^@: includes tools/plughost/codec/image.h: platform/ uses neither codec/ nor the program$'
  'tools/plughost/platform/file_io.cpp|#include "program.h"|^@: includes tools/plughost/program.h: platform/ uses neither codec/ nor the program$'
  'tools/plughost/codec/image.cpp|#include "program.h"|^@: includes tools/plughost/program.h: codec/ uses platform/, not the program$'
  'tools/plughost/codec/image.cpp|#include "../program.h"|^@: includes tools/plughost/program.h: codec/ uses platform/, not the program$'
  'src/filter/filter.cpp|#include "../../tools/hostlib/module_loader.h"|^@: includes tools/hostlib/module_loader.h: the module \(src/\) includes nothing from tools/$'
  'tools/hostlib/module_loader.cpp|#include <platform/file_io.h>|^@: includes tools/plughost/platform/file_io.h: tools/hostlib/ includes nothing from tools/plughost/$'
  'tools/plughost/program.cpp|int  planted( ){return 0;}|^  @$'
)
plant() {
  local tree=$1 file=$2 text=$3
  printf '%s\n' "$text" >>"$tree/$file"
  line=$(wc -l <"$tree/$file")
}
n=0
for case in "${cases[@]}"; do
  IFS='|' read -r file text finding <<<"$case"
  n=$((n + 1))
  tree="$work/tree-$n"
  cp -a "$work/clean-tree" "$tree"
  plant "$tree" "$file" "$text"
  pattern=${finding//@/"$file:$line"}
  bash "$tree/scripts/check-style.sh" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 1 ] || fail "$file, '$text': exit status $status, not 1"
  grep -Eq "$pattern" "$work/out" ||
    fail "$file, '$text': no line matching '$pattern' in: $(cat "$work/out")"
  # Every finding is the planted file's: the lines under each check's heading start with its name.
  while IFS= read -r reported; do
    case $reported in
      "check-style: "*) ;;
      "$file:"* | "  $file:"*) ;;
      *) fail "$file, '$text': another finding: $reported" ;;
    esac
  done <"$work/out"
done

# Every fault at once: each check fails, and a tree outside git (a source archive) gives the same
# findings, having searched the same files.
cp -a "$work/clean-tree" "$work/faults"
for case in "${cases[@]}"; do
  IFS='|' read -r file text finding <<<"$case"
  plant "$work/faults" "$file" "$text"
done
bash "$work/faults/scripts/check-style.sh" >"$work/in-git" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "every fault: exit status $status, not 1"
grep -qx "check-style: 4 of 4 checks failed" "$work/in-git" ||
  fail "every fault: not all four checks fail: $(cat "$work/in-git")"
rm -rf "$work/faults/.git"
bash "$work/faults/scripts/check-style.sh" >"$work/outside-git" 2>&1
diff -u "$work/in-git" "$work/outside-git" >"$work/diff" ||
  fail "outside git, other findings: $(cat "$work/diff")"

# A missing tool: one message naming it and how to install it, exit status 2.
for missing in clang-format shellcheck pyflakes3; do
  bin="$work/without-$missing"
  mkdir "$bin"
  for tool in bash git realpath find sed awk mktemp rm cat grep head dirname \
    clang-format shellcheck pyflakes3; do
    [ "$tool" = "$missing" ] || ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  PATH="$bin" bash "$work/clean-tree/scripts/check-style.sh" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "without $missing: exit status $status, not 2"
  [ "$(cat "$work/out")" = "check-style: $missing is not installed (scripts/install-deps.sh test)" ] ||
    fail "without $missing: $(cat "$work/out")"
done

if [ "$failures" -ne 0 ]; then
  echo "check-style: $failures failure(s)"
  exit 1
fi
echo "check-style: all passed"
