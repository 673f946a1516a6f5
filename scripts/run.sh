#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds the native preset,
# shows what the module says about itself through plughost, and filters the bundled photograph and
# a generated colour test card into PNG files, printing their paths.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh python3

cmake --preset linux >/dev/null
cmake --build --preset linux --target plughost

plughost=build/linux/bin/plughost
out=build/linux/main-job
mkdir -p "$out"

echo "==== $plughost info"
"$plughost" info

echo "==== filtering"
python3 scripts/make-test-card.py "$out/test-card.png"
"$plughost" apply samples/dandelions.jpg "$out/dandelions-tinted.png"
"$plughost" apply "$out/test-card.png" "$out/test-card-tinted.png"
echo "filtered photograph: $(realpath "$out/dandelions-tinted.png")"
echo "filtered test card:  $(realpath "$out/test-card-tinted.png")"
