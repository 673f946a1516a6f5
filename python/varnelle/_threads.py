# SPDX-License-Identifier: MIT
"""How many threads apply uses by default: no more than the processors this process may use (its
affinity mask and a cgroup v2 cpu.max quota), nor than filtering gains from, nor one for less than
a band's worth of pixels."""

import math
import os

# Past this many threads 24 MP filter hardly faster on the machine measured (bench/python_bench.py
# --threads 4,6,8,11,15: 8 threads within the noise of 15), and a shared machine keeps the rest.
FASTEST_THREADS = 8
# Below this many pixels a thread, starting its band costs more than it saves.
PIXELS_PER_THREAD = 1 << 19


def _cgroup_v2_quota(root="/"):
    """The processors a cgroup v2 cpu.max allows this process (quota / period, rounded up, the
    least along its cgroup's path), or None without a limit or cgroup v2."""
    try:
        with open(os.path.join(root, "proc/self/cgroup")) as listing:
            path = next(
                (line.strip()[3:] for line in listing if line.startswith("0::")), None
            )
        if path is None:
            return None
        mount = None
        with open(os.path.join(root, "proc/self/mountinfo")) as mounts:
            for line in mounts:
                # ... mount-point ... - cgroup2 source options
                fields, _, rest = line.partition(" - ")
                if rest.split(" ", 1)[0] == "cgroup2":
                    mount = fields.split()[4]
                    break
        if mount is None:
            return None
    except OSError:
        return None
    least = None
    folder = path.rstrip("/")
    while True:
        try:
            with open(os.path.join(root, mount.lstrip("/"), folder.lstrip("/"), "cpu.max")) as f:
                quota, period = f.read().split()[:2]
            if quota != "max":
                allowed = max(1, math.ceil(int(quota) / int(period)))
                least = allowed if least is None else min(least, allowed)
        except (OSError, ValueError, ZeroDivisionError):
            pass
        if not folder:
            return least
        folder = folder.rpartition("/")[0]


def usable_cpus(root="/"):
    """The processors this process may run on, and a cgroup v2 quota allows."""
    if hasattr(os, "sched_getaffinity"):
        cpus = len(os.sched_getaffinity(0))
    else:
        cpus = os.cpu_count() or 1
    quota = _cgroup_v2_quota(root)
    return max(1, cpus if quota is None else min(cpus, quota))


def default_threads(pixels):
    if pixels < 2 * PIXELS_PER_THREAD:
        return 1
    return max(1, min(FASTEST_THREADS, pixels // PIXELS_PER_THREAD, usable_cpus()))
