#!/usr/bin/env bash
# What plughost holds and how long it takes on each reader's decompression bomb of 16384 x 16384
# pixels (tests/plughost/bomb_files.h, written by bench/make_bombs): refused by the default
# budget, and decoded and written as PNG with the budget raised to take it (--max-pixels
# 268435456), which is what the budget spares. Peak memory (maximum resident set) and wall time
# from /usr/bin/time, one run each; reported, never asserted.
# Usage: scripts/bench-bombs.sh [SIDE]   (default 16384)
set -euo pipefail
cd "$(dirname "$0")/.."
side=${1:-16384}

scripts/install-deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target plughost make_bombs

bin=build/bench/bin
work=build/bench-bombs
rm -rf "$work"
mkdir -p "$work/out"
"$bin/make_bombs" "$work" "$side" "$side" >"$work/sizes.txt"

measure() {  # FILE ARGS...: "peak_MB seconds exit"
  local file=$1
  shift
  local status=0
  /usr/bin/time -f '%M %e' -o "$work/time.txt" "$bin/plughost" apply --jobs 1 "$@" "$file" \
    "$work/out/$(basename "$file").png" >/dev/null 2>"$work/err.txt" || status=$?
  # time says first how a command failed, then the figures.
  read -r kilobytes seconds < <(tail -n 1 "$work/time.txt")
  echo "$((kilobytes / 1024)) $seconds $status"
}

printf '%-22s %9s  %-24s %-24s\n' "bomb ($side x $side)" "bytes" "refused: MB, s, exit" \
  "--max-pixels: MB, s, exit"
while read -r name bytes; do
  refused=$(measure "$work/$name")
  raised=$(measure "$work/$name" --max-pixels $((side * side)))
  printf '%-22s %9s  %-24s %-24s\n' "$name" "$bytes" "$refused" "$raised"
  rm -f "$work/out/"*
done <"$work/sizes.txt"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) threads;" \
  "load before/after: $(cut -d' ' -f1-3 /proc/loadavg)"
