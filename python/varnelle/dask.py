# SPDX-License-Identifier: MIT
"""Batches of files filtered on a Dask cluster, each batch one plughost run on a worker."""

from __future__ import annotations

import sys
import uuid

from ._files import BatchResult, FileResult, _paths, output_for, plughost_arguments
from ._files import apply_files as _apply_files


def _run_batch(inputs, out_dir, cwd, options, record):
    """One batch on a worker. Its outcome is also kept on the scheduler under `record`: a worker
    lost after the batch ended takes its result along, and the scheduler runs the batch again; the
    run again then answers with the kept outcome instead of filtering anything a second time."""
    try:
        from distributed import get_client

        client = get_client()
    except (ImportError, ValueError):  # not on a worker
        client = None
    if client is not None:
        kept = client.get_metadata(record, None)
        if kept is not None:
            return BatchResult(
                [FileResult(p, output, status, error) for p, (output, status, error) in zip(inputs, kept["files"])],
                kept["summary"],
                kept["returncode"],
            )
    result = _apply_files(inputs, out_dir, cwd=cwd, **options)
    if client is not None:
        client.set_metadata(
            record,
            {
                "files": [[r.output, r.status, r.error] for r in result.results],
                "summary": result.summary,
                "returncode": result.returncode,
            },
        )
    return result


def _by_value(function, name):
    """A copy of a module-level function that pickles by value: where it runs, varnelle need not be
    importable."""
    return type(function)(function.__code__, {"__builtins__": __builtins__}, name)


def _forget_run(dask_scheduler, run):
    """On the scheduler: drops the outcomes kept for a run's batches."""
    dask_scheduler.task_metadata.get("varnelle", {}).pop(run, None)


def _worker_check():
    """Run on each worker before any batch, and sent by value (this function is not looked up in
    an installed varnelle there): what keeps the worker from filtering, or ''."""
    import subprocess

    try:
        from varnelle import _files
    except Exception as error:  # noqa: BLE001 - every reason is reported, with its worker
        return f"cannot import varnelle: {type(error).__name__}: {error}"
    try:
        done = subprocess.run(
            [_files.plughost_path(), "--version"], capture_output=True, timeout=60, check=False
        )
    except (OSError, subprocess.SubprocessError) as error:
        return f"cannot run plughost: {type(error).__name__}: {error}"
    if done.returncode != 0:
        return f"plughost --version ended with status {done.returncode}: " + done.stderr.decode(
            "utf-8", "replace"
        ).strip()
    return ""


def check_workers(client):
    """The addresses of the cluster's workers, each checked to import varnelle and run plughost;
    raises RuntimeError naming each worker that can't."""
    # Sent by value: a worker without the package can still run it and say so.
    answers = client.run(_by_value(_worker_check, "varnelle_worker_check"), on_error="return")
    if not answers:
        raise RuntimeError("the cluster has no workers")
    faults = []
    for address, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            faults.append(f"worker {address}: {type(answer).__name__}: {answer}")
        elif answer:
            faults.append(f"worker {address}: {answer}")
    if faults:
        raise RuntimeError("workers that can't filter: " + "; ".join(faults))
    return sorted(answers)


class _Progress:
    """Batches and files done, on one line of stderr rewritten as results come in."""

    def __init__(self, batches, files, stream):
        self.batches, self.files, self.stream = batches, files, stream
        self.done_batches = self.done_files = 0

    def add(self, files):
        self.done_batches += 1
        self.done_files += files
        self.stream.write(
            f"\rvarnelle: {self.done_batches} of {self.batches} batches, "
            f"{self.done_files} of {self.files} files"
        )
        if self.done_batches == self.batches:
            self.stream.write("\n")
        self.stream.flush()


def apply_files(
    client, inputs, out_dir, batch_size=50, progress=False, retries=3, cwd=None,
    skip_existing=True, **options
) -> BatchResult:
    """Filters inputs into out_dir on the cluster of `client`, batch_size files a task.

    Every worker must see inputs and out_dir at the same paths (one machine, or a shared file
    system) and have this package installed: each is checked before the first batch (it imports
    varnelle and runs plughost), and the call raises RuntimeError naming those that can't. Batches
    go to the checked workers only. Options are checked here first and raise as
    varnelle.apply_files raises.

    skip_existing (default True here): plughost leaves an existing output alone. plughost writes
    each output atomically (a temporary renamed into place), so a batch run again, after a failure
    or a lost worker, finishes what its first run left and writes no file twice. With False, every
    output is written anew: a run again with another colour replaces the old outputs.

    retries: how many times a batch is run again after it failed: an exception in the task, or
    KilledWorker (the scheduler gave up on it after workers died running it; a scheduler reruns a
    lost worker's tasks by itself up to its distributed.scheduler.allowed-failures). progress: a
    line on stderr with the batches and files done, as they come in. options: those of
    varnelle.apply_files.

    Returns a BatchResult: one FileResult per input in order ('skipped' for an output that existed
    when its batch ran, an earlier run's or a lost attempt's), the plughost summaries joined, and
    returncode 1 if any file failed. A batch that still fails after its retries gives its files
    status 'failed' with the task's error.
    """
    inputs = _paths(inputs)
    options = dict(options, skip_existing=skip_existing)
    _, format = plughost_arguments(options)  # raises here, as apply_files would
    workers = check_workers(client)
    batches = [inputs[i : i + batch_size] for i in range(0, len(inputs), batch_size)]
    run = uuid.uuid4().hex

    def submit(index, attempt):
        # A key of its own per attempt: a rerun is a new task, not the failed one's result.
        return client.submit(
            _run_batch,
            batches[index],
            out_dir,
            cwd,
            options,
            ["varnelle", run, str(index)],
            key=f"varnelle-batch-{run}-{index}-{attempt}",
            pure=False,
            retries=retries,
            workers=workers,
            allow_other_workers=False,
        )

    try:
        outcomes = _gather(client, batches, submit, retries, progress, out_dir, format, len(inputs))
    finally:
        client.run_on_scheduler(_by_value(_forget_run, "varnelle_forget_run"), run=run)
    results = [r for outcome in outcomes for r in outcome.results]
    return BatchResult(
        results,
        "\n".join(o.summary for o in outcomes),
        1 if any(r.status == "failed" for r in results) else 0,
    )


def _gather(client, batches, submit, retries, progress, out_dir, format, files):
    """Each batch's BatchResult in order, as they come in; a batch whose workers died is submitted
    again up to retries times."""
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    futures = {submit(i, 0): i for i in range(len(batches))}
    attempts = [0] * len(batches)
    shown = _Progress(len(batches), files, sys.stderr) if progress else None
    outcomes = [None] * len(batches)
    pending = as_completed(list(futures))
    for future in pending:
        index = futures.pop(future)
        if future.status == "finished":
            outcomes[index] = future.result()
        else:
            error = future.exception()
            # Exceptions were retried by the scheduler (submit's retries); a batch whose workers
            # died is submitted again here.
            if isinstance(error, KilledWorker) and attempts[index] < retries:
                attempts[index] += 1
                again = submit(index, attempts[index])
                futures[again] = index
                pending.add(again)
                continue
            reason = f"batch failed: {type(error).__name__}: {error}"
            outcomes[index] = BatchResult(
                [FileResult(p, output_for(p, out_dir, format), "failed", reason) for p in batches[index]],
                reason,
                1,
            )
        if shown:
            shown.add(len(batches[index]))
    return outcomes
