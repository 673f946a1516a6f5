#!/usr/bin/env bash
# Runs a command, and every program it starts, with address randomisation off where the system
# lets a process turn it off (setarch -R; a container's seccomp filter may not), else as it is.
#
# Why Wine needs it: Debian 12 builds Wine 8 without its preloader, so its loader is a program at a
# fixed address (0x7D000000) whose heap Linux 6 places anywhere in the 1 GiB above it. About one
# start in 5,000 puts the heap over the page Wine must map at 0x7FFE0000, and Wine exits at once
# ("failed to map the shared user data", hidden by WINEDEBUG=-all). Without randomisation the heap
# stays next to the loader.
# Usage: scripts/without-aslr.sh COMMAND [ARGUMENT...]
if setarch -R true 2>/dev/null; then
  exec setarch -R "$@"
fi
exec "$@"
