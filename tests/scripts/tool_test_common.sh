# shellcheck shell=bash
# Sourced by the format tools' script tests: the tools they need, a scratch folder removed on exit,
# failures counted rather than stopping at the first, and the summary that sets the exit status.

# require_tools TOOL...: fails the test at once, naming the first missing tool.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "FAIL: $tool is missing (scripts/install-deps.sh test)"; exit 1; }
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Runs a command, counting a failure with its output if it fails.
run() { "$@" >"$work/log" 2>&1 || { fail "$*: $(cat "$work/log")"; return 1; }; }

# finish MESSAGE: exits 1 after the count of failures, or prints MESSAGE.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
}
