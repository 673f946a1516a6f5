# SPDX-License-Identifier: MIT
import os
import signal
import subprocess
import threading
import time

import pytest
from PIL import Image

import varnelle
import varnelle.dask
from conftest import random_rgba

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

FILES = 400
# Overridable, to see this test fail without retries (VARNELLE_TEST_RETRIES=0).
RETRIES = int(os.environ.get("VARNELLE_TEST_RETRIES", "3"))


def states(folder):
    """Every file under folder: its path relative to folder -> (inode, time, size)."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            try:
                info = os.lstat(path)
            except FileNotFoundError:  # a temporary renamed or removed meanwhile
                continue
            found[os.path.relpath(path, folder)] = (info.st_ino, info.st_mtime_ns, info.st_size)
    return found


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name (state, parent, ...), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # pid (name) state ppid ...: the name may hold spaces and brackets.
            return stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        fields = stat_fields(entry)
        if fields is not None and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def alive(pid):
    """pid runs (a zombie, ended but not yet reaped, does not)."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    names = []
    for i in range(FILES):
        name = f"part{i % 4}/img{i:03d}.png"
        os.makedirs(root / os.path.dirname(name), exist_ok=True)
        # Large enough that a batch takes a moment: the kill lands mid-run.
        Image.fromarray(random_rgba(96, 120 + i % 7, seed=i, opaque=i % 2 == 0)).save(root / name, compress_level=1)
        names.append(name)
    return root, names


@pytest.fixture(scope="module")
def client():
    # The cluster reruns no task of a lost worker by itself (allowed-failures 0): the batch comes
    # back only through apply_files's retries, which this test is about.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        with distributed.LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            protocol="tcp://",
            host="127.0.0.1",
            dashboard_address=None,
        ) as cluster, distributed.Client(cluster) as client:
            yield client


BATCH = 10


@pytest.mark.parametrize("progress", [False, True], ids=["quiet", "progress"])
def test_a_killed_worker_loses_nothing_and_writes_nothing_twice(client, inputs, tmp_path, progress):
    root, names = inputs
    single = varnelle.apply_files(names, tmp_path / "single", cwd=root, jobs=1)
    assert not single.failed

    out = tmp_path / "cluster"
    outcome = {}

    def run():
        outcome["result"] = varnelle.dask.apply_files(
            client, names, str(out), batch_size=BATCH, retries=RETRIES, cwd=str(root), jobs=1,
            progress=progress,
        )

    runner = threading.Thread(target=run)
    runner.start()
    # Kill a worker that is running a batch once some outputs exist.
    deadline = time.monotonic() + 60
    while len(states(out)) < FILES // 5 and time.monotonic() < deadline:
        time.sleep(0.01)
    busy = [address for address, keys in client.processing().items() if keys]
    pids = client.run(os.getpid)
    assert busy, "no worker was running a batch"
    victim = pids[busy[0]]
    # Stopped first, so that the plughost processes it has are all it will have: one it started
    # after a look at its children would write on unseen.
    os.kill(victim, signal.SIGSTOP)
    deadline = time.monotonic() + 60
    while (stat_fields(victim) or ["T"])[0] != "T" and time.monotonic() < deadline:
        time.sleep(0.01)
    ended = [victim, *children(victim)]
    os.kill(victim, signal.SIGKILL)
    # What exists once the worker and its plughost have gone: each of these files must stay the
    # very file it is (an output written again is a new inode, renamed over it). Waited for, not
    # slept on: a loaded machine may take its time to end them.
    deadline = time.monotonic() + 60
    while any(alive(pid) for pid in ended) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not any(alive(pid) for pid in ended), "the killed worker or its plughost stayed"
    written_before = {
        name: state
        for name, state in states(out).items()
        if not os.path.basename(name).startswith(".")
    }
    assert len(written_before) < FILES, "the run ended before the kill"
    runner.join(120)
    assert not runner.is_alive()

    result = outcome["result"]
    assert [r.input for r in result.results] == names
    assert result.failed == [], result.failed[:3]
    after = states(out)
    # No temporary left: exactly the outputs, each equal to the single-machine run's.
    assert sorted(after) == sorted(names)
    for name in names:
        assert (out / name).read_bytes() == (tmp_path / "single" / name).read_bytes(), name
    rewritten = [name for name, state in written_before.items() if after[name] != state]
    assert rewritten == []
    # Every file was written by exactly one plughost: those written before the kill were skipped
    # when their batch ran again.
    statuses = {r.input: r.status for r in result.results}
    assert all(statuses[name] in ("filtered", "skipped") for name in names)
    skipped = {name for name in names if statuses[name] == "skipped"}
    assert skipped <= set(written_before)
    # The one lost worker ran one batch at a time: only that batch ran again.
    assert len(skipped) <= BATCH, sorted(skipped)
    # Every worker serves again (the nanny restarts the killed one) before the next test.
    client.wait_for_workers(2, timeout=60)


def test_a_run_again_with_another_color_replaces_the_outputs_only_when_asked(client, inputs, tmp_path):
    root, names = inputs
    names = names[:60]
    out = str(tmp_path / "cluster")
    for color in ("#112233", "#CC8844"):
        varnelle.apply_files(names, tmp_path / color, cwd=root, color=color, jobs=1)
    first = varnelle.dask.apply_files(client, names, out, batch_size=BATCH, cwd=str(root), color="#112233")
    assert {r.status for r in first.results} == {"filtered"}
    # skip_existing by default on the cluster: the old colour stays, each file reported skipped.
    kept = varnelle.dask.apply_files(client, names, out, batch_size=BATCH, cwd=str(root), color="#CC8844")
    assert {r.status for r in kept.results} == {"skipped"}
    assert all((tmp_path / "cluster" / n).read_bytes() == (tmp_path / "#112233" / n).read_bytes() for n in names)
    again = varnelle.dask.apply_files(
        client, names, out, batch_size=BATCH, cwd=str(root), color="#CC8844", skip_existing=False
    )
    assert {r.status for r in again.results} == {"filtered"} and again.returncode == 0
    for name in names:
        assert (tmp_path / "cluster" / name).read_bytes() == (tmp_path / "#CC8844" / name).read_bytes(), name


@pytest.mark.parametrize(
    "options, error",
    [
        ({"color": "#12"}, ValueError),
        ({"colour": "#123456"}, TypeError),
        ({"format": "gif"}, ValueError),
        ({"jobs": 0}, ValueError),
        ({"value": "1 "}, ValueError),
    ],
)
def test_usage_errors_raise_before_any_batch(client, inputs, tmp_path, options, error):
    root, names = inputs
    with pytest.raises(error):
        varnelle.dask.apply_files(client, names, str(tmp_path / "out"), cwd=str(root), **options)
    assert not (tmp_path / "out").exists()


def test_a_worker_without_the_package_fails_the_call_naming_it(inputs, tmp_path):
    root, names = inputs
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=1, processes=True, protocol="tcp://", host="127.0.0.1",
        dashboard_address=None,
    ) as cluster, distributed.Client(cluster) as client:
        # Debian's own Python has Dask but not this package, which only the test's venv has.
        bare = subprocess.Popen(
            ["/usr/bin/python3", "-I", "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
             "--name", "bare", "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=str(tmp_path),
        )
        try:
            client.wait_for_workers(2, timeout=60)
            address = next(a for a, w in client.scheduler_info()["workers"].items() if w["name"] == "bare")
            with pytest.raises(RuntimeError, match=f"worker {address}: cannot import varnelle: ModuleNotFoundError"):
                varnelle.dask.apply_files(client, names, str(tmp_path / "out"), cwd=str(root))
            assert not (tmp_path / "out").exists(), "a batch ran"
        finally:
            bare.terminate()
            bare.wait(60)
