#!/usr/bin/env bash
# Makes Wine ready to run the Windows tests in the prefix $WINEPREFIX (default: build/wine-prefix
# of this checkout): creates the prefix if it is new, then leaves one persistent Wine server running
# for it. Safe to run again. Fails at once, with Wine's own words, when Wine can't start, so that no
# test fails later for it. Stop the server with WINEPREFIX=... wineserver --kill.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "Wine could not start: $*" >&2
  exit 1
}

export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
command -v wine >/dev/null || fail "no wine command (scripts/install-deps.sh test installs it)"
mkdir -p "$(dirname "$WINEPREFIX")" 2>/dev/null || fail "cannot make the folder of $WINEPREFIX"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Wine's programs start with address randomisation off: see scripts/without-aslr.sh.
setarch -R true 2>/dev/null ||
  echo "start-wine.sh: address randomisation cannot be turned off here; about one Wine start in 5,000 will fail" >&2
# The first start creates the prefix, and the server it started saves the registry as it exits. A
# persistent server started before that, or before the prefix exists, would be gone at once.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 300 scripts/without-aslr.sh wineboot --init >"$log" 2>&1 || fail "wineboot --init in $WINEPREFIX: $(tail -n 5 "$log")"
  timeout 120 wineserver --wait >>"$log" 2>&1 || fail "wineserver --wait: $(tail -n 5 "$log")"
  [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot left no registry in $WINEPREFIX: $(tail -n 5 "$log")"
fi

# One server for every test program after this: one that exits between two of them can drop the
# next one's connection ("recvmsg: Connection reset by peer"). It exits 2 when one already runs.
status=0
timeout 30 wineserver --persistent >>"$log" 2>&1 || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 2 ] ||
  fail "wineserver --persistent exited with $status: $(tail -n 5 "$log")"

# A program runs, through the server just started.
out=$(timeout 120 scripts/without-aslr.sh wine cmd.exe /c echo ready 2>>"$log" | tr -d '\r') || true
[ "$out" = ready ] || fail "wine cmd.exe /c echo ready printed '$out': $(tail -n 5 "$log")"
echo "Wine ready in $WINEPREFIX"
