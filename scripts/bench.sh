#!/usr/bin/env bash
# Builds the benchmarks (native, optimised) and runs them: Process through the module and every
# kernel this CPU runs, on 1- and 24-megapixel images, against memcpy. Five repetitions, reported
# as mean, median and spread; extra arguments go to the benchmark program (--benchmark_filter=...).
# Then plughost over batches of 1,000, 10,000 and 100,000 small files from a list (--files-from),
# against their decode, filter and encode alone, with the program's peak memory (BATCH=0 leaves it
# out; it takes about half an hour, most of it the flush to disk of every output). Last, plughost
# walking chains of folders 200 to 1,500 deep (--recursive).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench

cmake --preset bench
cmake --build --preset bench
build/bench/bin/varnelle_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  "$@"
if [ "${BATCH:-1}" != 0 ]; then
  build/bench/bin/batch_scale_bench
fi
build/bench/bin/walk_depth_bench
