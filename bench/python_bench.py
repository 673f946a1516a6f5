#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times varnelle.apply on a 24-megapixel image against the module's Process called once over the
whole image (the C++ work alone, no Python between rows) and numpy's copy of the same array, in
one run, median of REPEATS; then files per second for a batch on a local Dask cluster of 2 worker
processes against one plughost process over the same files.
Usage: python_bench.py [--files N]   (with the varnelle wheel installed; --files 0: no batch)"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np

import varnelle
from varnelle import _files

REPEATS = 7


def median_seconds(action):
    """Median wall time and median processor time (all threads) of REPEATS runs. On a loaded
    machine the processor time still shows the work done when the wall time mostly shows waiting."""
    action()
    times, cpu = [], []
    for _ in range(REPEATS):
        start, start_cpu = time.perf_counter(), time.process_time()
        action()
        times.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return statistics.median(times), statistics.median(cpu)


def cpu_name():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def filtering():
    height, width = 4000, 6000
    rng = np.random.default_rng(1)
    rgba = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    rgb = np.ascontiguousarray(rgba[..., :3])
    out4 = np.empty_like(rgba)
    out3 = np.empty_like(rgb)
    plugin = varnelle.Plugin()
    record, _ = plugin.parameter(0)
    dst = out4.ctypes.data
    src = rgba.ctypes.data

    rows = [
        ("memcpy (numpy.copyto)", lambda: np.copyto(out4, rgba)),
        ("Process, one call, 1 thread", lambda: plugin.process(dst, src, width, height, record)),
        ("Process in place, one call", lambda: plugin.process(dst, dst, width, height, record)),
    ]
    for channels, image, out in (
        ("BGRA", rgba, out4),
        ("RGBA", rgba, out4),
        ("RGB", rgb, out3),
        ("BGR", rgb, out3),
    ):
        rows.append((f"apply {channels}, out=", lambda i=image, o=out, c=channels: varnelle.apply(i, out=o, channels=c)))
        rows.append((f"apply {channels}, in place", lambda o=out, c=channels: varnelle.apply(o, out=o, channels=c)))
    rows.append(("apply BGRA, new array", lambda: varnelle.apply(rgba, channels="BGRA")))
    times = {name: median_seconds(action) for name, action in rows}
    base, base_cpu = times["Process, one call, 1 thread"]
    load = " / ".join(f"{figure:.1f}" for figure in os.getloadavg())
    print(f"24 MP ({width} x {height}), median of {REPEATS}, {cpu_name()}, {os.cpu_count()} cores, "
          f"load average after {load}")
    print(f"| {'what':34} | ms | Mpx/s | x Process | CPU ms | CPU x Process |")
    print("|---|---|---|---|---|---|")
    for name, (seconds, cpu) in times.items():
        print(f"| {name:34} | {seconds * 1e3:.1f} | {height * width / seconds / 1e6:.0f} | {seconds / base:.2f} "
              f"| {cpu * 1e3:.1f} | {cpu / base_cpu:.2f} |")


def files(count):
    from PIL import Image
    import distributed
    import varnelle.dask

    work = tempfile.mkdtemp()
    try:
        names = []
        rng = np.random.default_rng(2)
        for i in range(count):
            name = f"img{i:04d}.png"
            Image.fromarray(rng.integers(0, 256, (480, 640, 3), dtype=np.uint8)).save(os.path.join(work, name), compress_level=1)
            names.append(name)
        listing = b"".join(n.encode() + b"\0" for n in names)
        start = time.perf_counter()
        subprocess.run([_files.plughost_path(), "apply", "--files-from", "-", "--null", "--out-dir", "plain"],
                       input=listing, cwd=work, check=True, capture_output=True)
        plain = time.perf_counter() - start
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      protocol="tcp://", host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            start = time.perf_counter()
            result = varnelle.dask.apply_files(client, names, "cluster", batch_size=25, cwd=work, jobs=1)
            clustered = time.perf_counter() - start
        assert not result.failed
        print(f"{count} PNG files of 640 x 480: plughost alone (--jobs {os.cpu_count()}) {count / plain:.0f} files/s; "
              f"local Dask cluster, 2 workers x 1 thread, batches of 25, --jobs 1: {count / clustered:.0f} files/s")
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=400)
    args = parser.parse_args()
    filtering()
    if args.files:
        files(args.files)


if __name__ == "__main__":
    main()
