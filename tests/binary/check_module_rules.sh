#!/usr/bin/env bash
# Checks the module's own object files for what it must not have: writable global data (the module
# is shared by every thread with no locks) and static constructors or destructors (nothing of its
# own may run on load or unload). Read-only-after-relocation data such as vtables is fine.
# Usage: check_module_rules.sh OBJDUMP OBJECT...   (objects may also come as one ;-separated list)
set -euo pipefail
objdump=$1
shift
IFS=';' read -r -a objects <<<"$*"
status=0
for object in "${objects[@]}"; do
  [ -n "$object" ] || continue
  # "Idx Name Size ..." rows of the section table.
  while read -r name size; do
    case $name in
    .data.rel.ro* | .rdata*) ;;
    .data* | .bss* | .tdata* | .tbss* | .tls*)
      if [ $((16#$size)) -ne 0 ]; then
        echo "FAILED: $object has writable data: $name ($((16#$size)) bytes)"
        status=1
      fi
      ;;
    .init_array* | .fini_array* | .ctors* | .dtors* | .CRT\$X*)
      echo "FAILED: $object has a static constructor or destructor section: $name"
      status=1
      ;;
    esac
  done < <("$objdump" -h "$object" | awk '$1 ~ /^[0-9]+$/ {print $2, $3}')
done
[ $status -eq 0 ] && echo "module objects: no writable data, no static constructors"
exit $status
