# SPDX-License-Identifier: MIT
"""Batches of files filtered on a Dask cluster, each batch one plughost run on a worker."""

import uuid

from ._files import BatchResult, FileResult, output_for
from ._files import apply_files as _apply_files


def _run_batch(inputs, out_dir, cwd, options):
    return _apply_files(inputs, out_dir, cwd=cwd, **options)


def apply_files(
    client, inputs, out_dir, batch_size=50, progress=False, retries=3, cwd=None, **options
):
    """Filters inputs into out_dir on the cluster of `client`, batch_size files a task.

    Every worker must see inputs and out_dir at the same paths (one machine, or a shared file
    system) and have this package installed. Each task runs plughost with --skip-existing, and
    plughost writes each output atomically (a temporary renamed into place), so a batch run again,
    after a failure or a lost worker, finishes what its first run left and writes no file twice.

    retries: how many times a batch is run again after it failed: an exception in the task, or
    KilledWorker (the scheduler gave up on it after workers died running it; a scheduler reruns a
    lost worker's tasks by itself up to its distributed.scheduler.allowed-failures). progress:
    show dask.distributed's progress bar. options: those of varnelle.apply_files.

    Returns a BatchResult: one FileResult per input in order ('skipped' for an output that existed
    when its batch ran, an earlier run's or a lost attempt's), the plughost summaries joined, and
    returncode 1 if any file failed. A batch that still fails after its retries gives its files
    status 'failed' with the task's error.
    """
    from distributed import as_completed
    from distributed import progress as progress_bar
    from distributed.scheduler import KilledWorker

    inputs = list(inputs)
    options = dict(options, skip_existing=True)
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
            key=f"varnelle-batch-{run}-{index}-{attempt}",
            pure=False,
            retries=retries,
        )

    futures = {submit(i, 0): i for i in range(len(batches))}
    attempts = [0] * len(batches)
    if progress:
        progress_bar(list(futures))
    outcomes = [None] * len(batches)
    pending = as_completed(list(futures))
    for future in pending:
        index = futures.pop(future)
        if future.status == "finished":
            outcomes[index] = future.result()
            continue
        error = future.exception()
        # Exceptions were retried by the scheduler (submit's retries); a batch whose workers died
        # is submitted again here.
        if isinstance(error, KilledWorker) and attempts[index] < retries:
            attempts[index] += 1
            again = submit(index, attempts[index])
            futures[again] = index
            pending.add(again)
        else:
            reason = f"batch failed: {type(error).__name__}: {error}"
            outcomes[index] = BatchResult(
                [
                    FileResult(p, output_for(p, out_dir, options.get("format")), "failed", reason)
                    for p in batches[index]
                ],
                reason,
                1,
            )
    results = [r for outcome in outcomes for r in outcome.results]
    return BatchResult(
        results,
        "\n".join(o.summary for o in outcomes),
        1 if any(r.status == "failed" for r in results) else 0,
    )
