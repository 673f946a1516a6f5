#!/usr/bin/env bash
# Builds the module once more, from scratch in another folder with the same settings, and compares
# the two files byte for byte: the module must depend on its sources and settings alone (no time
# stamp, no build or source path).
# Usage: check_reproducible.sh CMAKE MODULE SOURCE_DIR REBUILD_DIR [CMAKE_ARGUMENT...]
set -euo pipefail
cmake=$1
module=$2
source_dir=$3
rebuild_dir=$4
shift 4

# A compiler cache would hand back the first build's objects: compile every file again.
export CCACHE_DISABLE=1
rm -rf "$rebuild_dir"
log="$rebuild_dir.log"
if ! { "$cmake" -S "$source_dir" -B "$rebuild_dir" "$@" &&
  nice "$cmake" --build "$rebuild_dir" --target varnelle -j 2; } >"$log" 2>&1; then
  cat "$log"
  echo "FAILED: the second build in $rebuild_dir did not succeed"
  exit 1
fi
# The DLL's debug information beside it, too.
status=0
for file in "$module" "$module.debug"; do
  [ "$file" = "$module" ] || [ -f "$file" ] || continue
  second="$rebuild_dir/bin/$(basename "$file")"
  sha256sum "$file" "$second"
  if ! cmp "$file" "$second"; then
    echo "FAILED: $file and $second differ"
    status=1
  fi
done
[ $status -eq 0 ] && echo "identical: $(basename "$module") built in two folders"
exit $status
