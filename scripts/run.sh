#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds the native module and
# plughost (the main preset: no tests, so it needs none of the test tools), shows what the module
# says about itself through plughost, and filters the bundled photograph and a generated colour
# test card into PNG files, printing their paths and how long the filtering took.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh main

cmake --preset main >/dev/null
cmake --build --preset main --target plughost

plughost=build/main/bin/plughost
out=build/main/main-job
mkdir -p "$out"

echo "==== $plughost info"
"$plughost" info

echo "==== filtering"
python3 scripts/make-test-card.py "$out/test-card.png"
started=$(date +%s%N)
"$plughost" apply samples/dandelions.jpg "$out/dandelions-tinted.png"
"$plughost" apply "$out/test-card.png" "$out/test-card-tinted.png"
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
echo "filtered photograph: $(realpath "$out/dandelions-tinted.png")"
echo "filtered test card:  $(realpath "$out/test-card-tinted.png")"
printf 'filtering both (decode, filter, encode) took %d.%03d s\n' $((took_ms / 1000)) $((took_ms % 1000))
