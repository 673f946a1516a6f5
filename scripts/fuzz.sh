#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time, starting from its seed
# corpus in fuzz/corpus/<target>/. New inputs stay under build/fuzz/; a crashing input is saved
# under build/fuzz/artifacts/<target>/ and fails the script.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60, or FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh fuzz

seconds="${1:-${FUZZ_SECONDS:-60}}"
# One line per target: the CMake target in fuzz/CMakeLists.txt, named like its corpus folder.
targets=(
  process_fuzzer
  image_load_fuzzer
  webp_load_fuzzer
  bmp_load_fuzzer
  gif_load_fuzzer
  tiff_load_fuzzer
  heif_load_fuzzer
  folder_walk_fuzzer
  file_list_fuzzer
  apply_fuzzer
)
# The memory limits follow the decoded-size budget (tools/plughost/codec/decode_budget.h): an input
# of at most max_len bytes may decode to max(2^24, 1024 * max_len) pixels, and a decoder holds at
# most 8 bytes a pixel of that in one block (16-bit RGBA samples, TIFF's and HEIF's widest). A
# larger block is a bomb the budget let through: libFuzzer fails the input. The process as a whole
# holds the image, a decoder's planes beside it and their AddressSanitizer shadow (3 GiB), or for
# apply_fuzzer up to three files' worth at once.
max_len=65536
budget_pixels=$(( 1024 * max_len > (1 << 24) ? 1024 * max_len : 1 << 24 ))
block_mb=$(( budget_pixels * 8 / (1 << 20) + 1 ))
load="-max_len=$max_len -malloc_limit_mb=$block_mb -rss_limit_mb=3072"
# Options where a target needs other than the default memory limit, or has a dictionary; its
# source says why.
declare -A options=(
  [image_load_fuzzer]="$load -dict=fuzz/image_load_fuzzer.dict"
  [webp_load_fuzzer]="$load -dict=fuzz/webp_load_fuzzer.dict"
  [bmp_load_fuzzer]="$load -dict=fuzz/bmp_load_fuzzer.dict"
  [gif_load_fuzzer]="$load -dict=fuzz/gif_load_fuzzer.dict"
  [tiff_load_fuzzer]="$load -dict=fuzz/tiff_load_fuzzer.dict"
  [heif_load_fuzzer]="$load -dict=fuzz/heif_load_fuzzer.dict"
  [apply_fuzzer]="-max_len=$max_len -malloc_limit_mb=$block_mb -rss_limit_mb=12288 -timeout=30 -dict=fuzz/image_load_fuzzer.dict"
)

# The fuzz build links Debian's shared image libraries: a leak inside one of them is not plughost's
# and would fail the run. fuzz/lsan_suppressions.txt names each such library and why.
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}

cmake --preset fuzz
cmake --build --preset fuzz

summary=()
for target in "${targets[@]}"; do
  echo "==== fuzzing $target for ${seconds} s"
  corpus="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts/$target"
  log="build/fuzz/$target.log"
  # A target's scratch files, left behind only when it dies, stay in the build tree.
  scratch="build/fuzz/tmp/$target"
  rm -rf "$scratch"
  mkdir -p "$corpus" "$artifacts" "$scratch"
  status=0
  read -ra target_options <<<"${options[$target]:--rss_limit_mb=2048}"
  TMPDIR=$PWD/$scratch "build/fuzz/bin/$target" "$corpus" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 "${target_options[@]}" \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+(INITED|DONE))|^Done ' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "$target: FAILED (exit $status); inputs in $artifacts/"
    exit 1
  fi
  left=$(ls -A "$scratch")
  if [ -n "$left" ]; then
    echo "$target: FAILED: left behind in its temporary folder $scratch: $left"
    exit 1
  fi
  summary+=("$target: ${runs:-?} executions in ${seconds} s, no failure")
done
echo "==== fuzzing passed"
printf '%s\n' "${summary[@]}"
