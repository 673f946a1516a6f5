#!/usr/bin/env bash
# Checks that the shipped program has no way to make its file operations fail on demand, which
# only the test build has: the names of the variables that set it off are in one and not the other.
# Usage: check_no_fault_hook.sh PROGRAM TEST_BUILD
set -euo pipefail
program=$1
test_build=$2
if ! grep -q PLUGHOST_FAULT_AT "$test_build"; then
  echo "FAILED: $test_build lacks the fault hook: the check below would prove nothing"
  exit 1
fi
if grep -q PLUGHOST_FAULT "$program"; then
  echo "FAILED: $program reads PLUGHOST_FAULT_* from its environment"
  exit 1
fi
echo "no fault hook in $program"
