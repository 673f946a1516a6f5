#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times varnelle.apply on a 24-megapixel image against the module's Process called once over the
whole image on one thread (the C++ work alone), interleaved in one run: each round times every case
once, and each case's cost is its time over that round's Process time. Prints the median and range
of those ratios over ROUNDS. Then, unless --files 0, files per second for a batch on a local Dask
cluster against one plughost process over the same files.
Usage: python_bench.py [--rounds N] [--threads 1,4,15] [--orders RGBA,RGB] [--steps 65536]
                       [--files N] [--workers W] [--worker-threads T] [--jobs J] [--batch B]
                       [--file-rounds R]
(with the varnelle wheel installed)"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np

import varnelle
from varnelle import _files, _pixels, _threads


def cpu_name():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def filtering(args):
    from PIL import Image

    height, width = 4000, 6000
    rng = np.random.default_rng(1)
    rgba = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    rgb = np.ascontiguousarray(rgba[..., :3])
    out4 = np.empty_like(rgba)
    out3 = np.empty_like(rgb)
    work4 = rgba.copy()
    work3 = rgb.copy()
    picture = Image.fromarray(rgb)
    plugin = varnelle.Plugin()
    record, _ = plugin.parameter(0)
    dst, src = out4.ctypes.data, rgba.ctypes.data

    cases = {"memcpy (numpy.copyto)": lambda: np.copyto(out4, rgba),
             "Process in place, one call": lambda: plugin.process(dst, dst, width, height, record)}
    threads_list = [int(t) for t in args.threads.split(",")]
    for threads in threads_list:
        for channels in args.orders.split(","):
            image, out, work = (rgba, out4, work4) if len(channels) == 4 else (rgb, out3, work3)
            for step in [int(s) for s in args.steps.split(",")]:
                tag = f"{channels} {threads}t" + ("" if step == 65536 else f" step {step}")
                rows_in, rows_out, rows_work = (_pixels.strided(a.ctypes.data, a.strides[0])
                                                for a in (image, out, work))

                def into(c=channels, a=rows_in, b=rows_out, t=threads, s=step):
                    _pixels.filter_rows(plugin, record, c, width, height, a, b, t, s)

                def in_place(c=channels, a=rows_work, t=threads, s=step):
                    _pixels.filter_rows(plugin, record, c, width, height, a, a, t, s)

                cases[f"{tag}, out="] = into
                cases[f"{tag}, in place"] = in_place
        cases[f"Pillow RGB {threads}t, new image"] = lambda t=threads: varnelle.apply(picture, threads=t)
        cases[f"Pillow RGB {threads}t, in place"] = lambda t=threads: varnelle.apply(picture, out=picture, threads=t)
    default = _threads.default_threads(height * width)
    cases[f"apply RGBA, default threads ({default}), out="] = lambda: varnelle.apply(rgba, out=out4)
    cases[f"apply RGB, default threads ({default}), out="] = lambda: varnelle.apply(rgb, out=out3, channels="RGB")
    cases[f"apply BGR, default threads ({default}), out="] = lambda: varnelle.apply(rgb, out=out3, channels="BGR")
    cases[f"apply BGRA, default threads ({default}), out="] = lambda: varnelle.apply(rgba, out=out4, channels="BGRA")
    cases["apply Pillow RGB, default threads, new image"] = lambda: varnelle.apply(picture)

    base_name = "Process, one call, 1 thread"
    base = lambda: plugin.process(dst, src, width, height, record)
    for action in [base, *cases.values()]:
        action()  # pages touched, threads started
    ratios = {name: [] for name in cases}
    base_times = []
    for _ in range(args.rounds):
        start = time.perf_counter()
        base()
        base_time = time.perf_counter() - start
        base_times.append(base_time)
        for name, action in cases.items():
            start = time.perf_counter()
            action()
            ratios[name].append((time.perf_counter() - start) / base_time)
    load = " / ".join(f"{figure:.1f}" for figure in os.getloadavg())
    print(f"24 MP ({width} x {height}), {args.rounds} rounds interleaved, {cpu_name()}, "
          f"{_threads.usable_cpus()} usable of {os.cpu_count()} processors, load average after {load}")
    print(f"{base_name}: median {statistics.median(base_times) * 1e3:.1f} ms "
          f"({min(base_times) * 1e3:.1f}-{max(base_times) * 1e3:.1f})")
    print("| case | x Process, median | range |")
    print("|---|---|---|")
    for name, values in ratios.items():
        print(f"| {name} | {statistics.median(values):.2f} | {min(values):.2f}-{max(values):.2f} |")


def files(args):
    """plughost alone and the cluster over the same files, round after round in one run."""
    from PIL import Image
    import distributed
    import varnelle.dask

    work = tempfile.mkdtemp()
    try:
        names = []
        rng = np.random.default_rng(2)
        for i in range(args.files):
            name = f"img{i:04d}.png"
            Image.fromarray(rng.integers(0, 256, (480, 640, 3), dtype=np.uint8)).save(os.path.join(work, name), compress_level=1)
            names.append(name)
        listing = b"".join(n.encode() + b"\0" for n in names)
        cores = _threads.usable_cpus()
        ratios, alone = [], []
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=args.worker_threads, processes=True,
                                      protocol="tcp://", host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            for round_ in range(args.file_rounds):
                start = time.perf_counter()
                subprocess.run([_files.plughost_path(), "apply", "--jobs", str(cores), "--files-from", "-", "--null",
                                "--out-dir", f"plain{round_}"], input=listing, cwd=work, check=True, capture_output=True)
                plain = time.perf_counter() - start
                start = time.perf_counter()
                result = varnelle.dask.apply_files(client, names, f"cluster{round_}", batch_size=args.batch, cwd=work,
                                                   jobs=args.jobs)
                clustered = time.perf_counter() - start
                assert not result.failed
                alone.append(args.files / plain)
                ratios.append(clustered / plain)
        print(f"{args.files} PNG files of 640 x 480, {args.file_rounds} rounds: plughost alone (--jobs {cores}) "
              f"{statistics.median(alone):.0f} files/s ({min(alone):.0f}-{max(alone):.0f}); local Dask cluster, "
              f"{args.workers} workers x {args.worker_threads} threads, batches of {args.batch}, jobs={args.jobs}: "
              f"time x plughost alone {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})")
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--threads", default="1,4,15")
    parser.add_argument("--orders", default="BGRA,RGBA,RGB,BGR")
    parser.add_argument("--steps", default="65536")
    parser.add_argument("--files", type=int, default=400)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--worker-threads", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=5)
    parser.add_argument("--batch", type=int, default=25)
    parser.add_argument("--file-rounds", type=int, default=5)
    args = parser.parse_args()
    if args.rounds:
        filtering(args)
    if args.files:
        files(args)


if __name__ == "__main__":
    main()
