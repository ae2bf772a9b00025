"""convert_many on a Dask distributed cluster: one task per batch of files.

    from dask.distributed import Client
    import vintrel.dask

    client = Client("tcp://scheduler:8786")
    outcomes = vintrel.dask.convert_on_cluster(
        client, ["http://archive.example/rtf/", "file:///data/in"], "file:///data/out"
    )
    failed = [o for o in outcomes if not o.ok]
    table = vintrel.dask.to_dataframe(outcomes)    # with pandas; to_records() without

Inputs and the output folder are plain paths or URLs of any file system fsspec knows (file,
memory, http, sftp, object stores where their fsspec package is installed). The client walks
the inputs and names the outputs, with the rules and checks of vintrel.convert_many, before
any task starts; with transfer="workers" (the default) each worker then reads its inputs and
writes its outputs itself, so every worker must reach them under the same names. With
transfer="client" the client reads the inputs and writes the outputs, and only the documents
and their markup travel through Dask: for workers that reach nothing but the scheduler.

vintrel must be installed on every worker. Each task converts its batch on the worker with
`threads` threads and returns its outcomes; they come back in the order of the inputs.

A task whose worker is lost is run again by Dask on another one (up to the scheduler's
allowed-failures); each attempt first removes the temporary files earlier attempts at the
same batch left. A task lost for good, or one that raised, does not take the others' results
with it: its files come back as Lost outcomes, failed with the reason, and the client removes
their temporaries where it or a worker still reaches them. lost="raise" raises instead.

Needs the distributed package (Debian: python3-distributed), and fsspec for URLs (Debian:
python3-fsspec; python3-aiohttp for http).
"""

from __future__ import annotations

import random
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import distributed
from distributed import Client

from ._batch import Outcome
from ._library import Converted, PathArg, Result, as_result, convert_bytes
from ._storage import (
    Filesystems,
    cancellation,
    convert_pair,
    finish,
    plan_urls,
    read_input,
    read_inputs,
    remove_temporaries,
    up_to_date,
    wait_until_stopped,
)

__all__ = ["LOST", "Lost", "convert_on_cluster", "to_dataframe", "to_records"]

# The code of a file whose task was lost (its worker died, or it raised): no result of the
# library, which are all 0 or more.
LOST = -1

Pair = Tuple[str, str]

# The distributed package has no type annotations: its calls go through Any.
_as_completed: Any = distributed.as_completed
_Future: Any = distributed.Future


class Lost(Outcome):
    """The Outcome of a file whose task did not come back: code LOST, no size, and the
    reason (such as the KilledWorker the scheduler gave after the task's worker died each
    time it was tried). The file may or may not have been converted; a run that skips
    existing outputs converts it again where it is not."""

    reason: str

    def __new__(cls, input: str, output: str, reason: str) -> "Lost":  # noqa: A002
        self = super().__new__(cls, input, output, LOST, None, 0.0)
        self.reason = reason
        return self

    def __getnewargs__(self) -> Tuple[str, str, str]:
        return (self.input, self.output, self.reason)

    def __repr__(self) -> str:
        return "Lost(input=%r, output=%r, reason=%r)" % (self.input, self.output, self.reason)

    def error(self) -> None:
        """None: a lost task is no result of the library; its reason says what happened."""
        return None


def _convert_batch(
    pairs: Sequence[Pair],
    threads: int,
    tag: str,
    skip_existing: bool,
    options: Optional[Dict[str, Any]],
) -> List[Optional[Outcome]]:
    """A task: the batch's files converted on the worker (None for one skipped)."""
    # What an earlier attempt at this batch left on a worker that was lost.
    remove_temporaries([target for _, target in pairs], tag, options)
    filesystems = Filesystems(options)
    done = up_to_date(pairs, filesystems) if skip_existing else set()
    # Remote inputs all at once: http, for one, fetches them concurrently.
    read = read_inputs([source for source, target in pairs if target not in done], filesystems)

    cancelled = cancellation()

    def one(pair: Pair) -> Optional[Outcome]:
        if (skip_existing and pair[1] in done) or cancelled():
            return None
        return convert_pair(pair[0], pair[1], tag, filesystems, read.pop(pair[0], None))

    if threads <= 1 or len(pairs) <= 1:
        return [one(pair) for pair in pairs]
    with ThreadPoolExecutor(min(threads, len(pairs))) as pool:
        return list(pool.map(one, pairs))


def _convert_documents(documents: Sequence[bytes]) -> List[Tuple[int, bytes]]:
    """A task of transfer="client": documents in, (code, markup) out."""
    results = []
    for data in documents:
        converted = convert_bytes(data, check=False)
        results.append((int(converted.code), converted.output))
    return results


def _reason(error: BaseException) -> str:
    return "%s: %s" % (type(error).__name__, error)


def convert_on_cluster(
    client: Client,
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    *,
    suffix: str = ".txt",
    batch_size: int = 64,
    threads: int = 1,
    transfer: str = "workers",
    skip_existing: bool = False,
    lost: str = "report",
    storage_options: Optional[Dict[str, Any]] = None,
) -> List[Outcome]:
    """Converts inputs (files and folder trees, paths or URLs) into output_dir on the cluster.

    One Outcome per input file, in order, as vintrel.convert_many returns them; a failed file
    does not stop the others. Raises ValueError before any task is submitted when two
    outputs would collide or an output names an input. batch_size files make one task;
    threads is the number of threads each task converts with (1 suits workers that run
    one task per core).

    transfer="workers": the workers read the inputs and write the outputs themselves.
    transfer="client": the client reads each batch and writes its markup, at most two batches
    per worker thread in flight, so its memory stays bounded by the batches.

    skip_existing=True leaves out every input whose output exists already (no Outcome for
    it), so that a run that lost tasks is finished by running it again.

    lost="report" returns a Lost outcome (code LOST, with its reason) for each file of a task
    that did not come back; lost="raise" raises the task's error (such as
    distributed.KilledWorker) instead, after removing what the lost tasks left.

    storage_options are passed to fsspec for every URL, on the client and on the workers.
    Outputs are whole or absent under their final name: a temporary renamed where the file
    system can rename, one whole write on object stores and HTTP servers. Results 10 and 11
    leave no output under the final name when either side is a URL; with local files both
    keep what was written, as vintrel.convert_many does.
    """
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    if transfer not in ("workers", "client"):
        raise ValueError("transfer must be 'workers' or 'client'")
    if lost not in ("report", "raise"):
        raise ValueError("lost must be 'report' or 'raise'")
    pairs = plan_urls(inputs, output_dir, suffix, storage_options)
    filesystems = Filesystems(storage_options)
    if skip_existing:
        done = up_to_date(pairs, filesystems)
        pairs = [pair for pair in pairs if pair[1] not in done]
    batches = [pairs[start : start + batch_size] for start in range(0, len(pairs), batch_size)]
    run = "%08x" % random.getrandbits(32)
    if transfer == "client":
        results = _through_client(client, batches, run, lost, filesystems)
    else:
        results = _on_workers(client, batches, run, threads, skip_existing, lost, storage_options)
    return [outcome for batch in results for outcome in batch if outcome is not None]


def _on_workers(
    client: Client,
    batches: List[List[Pair]],
    run: str,
    threads: int,
    skip_existing: bool,
    lost: str,
    options: Optional[Dict[str, Any]],
) -> List[List[Optional[Outcome]]]:
    tags = ["%s-%d" % (run, index) for index in range(len(batches))]
    cluster: Any = client
    # Named here, so that an interrupt while they are submitted still finds them.
    named = uuid.uuid4().hex
    keys = ["_convert_batch-%s-%d" % (named, index) for index in range(len(batches))]
    futures: List[Any] = []
    index_of = {key: index for index, key in enumerate(keys)}
    results: List[List[Optional[Outcome]]] = [[] for _ in batches]
    failures: Dict[int, BaseException] = {}
    try:
        futures = cluster.map(
            _convert_batch, batches, [threads] * len(batches), tags,
            [skip_existing] * len(batches), [options] * len(batches), key=keys,
        )  # fmt: skip
        for future in _as_completed(futures):
            index = index_of[future.key]
            if future.status == "finished":
                results[index] = future.result()
            else:
                try:
                    failures[index] = future.exception()
                except Exception as cancelled:  # noqa: BLE001 - by a restart, say
                    failures[index] = cancelled
    except BaseException:  # an interrupt: nothing more is to run
        cluster.cancel(futures or [_Future(key, cluster, inform=False) for key in keys])
        wait_until_stopped(cluster, keys)
        raise
    if failures:
        lost_targets = {tags[i]: [t for _, t in batches[i]] for i in failures}
        for tag, targets in lost_targets.items():
            remove_temporaries(targets, tag, options)
        try:  # where the outputs are on the workers' own disks
            cluster.run(_remove_all, lost_targets, options)
        except Exception:  # noqa: BLE001 - what cannot be reached now stays for a later run
            pass
        if lost == "raise":
            raise failures[min(failures)]
        for index, failure in failures.items():
            reason = _reason(failure)
            results[index] = [Lost(source, target, reason) for source, target in batches[index]]
    return results


def _remove_all(lost_targets: Dict[str, List[str]], options: Optional[Dict[str, Any]]) -> int:
    return sum(
        len(remove_temporaries(targets, tag, options)) for tag, targets in lost_targets.items()
    )


def _through_client(
    client: Client,
    batches: List[List[Pair]],
    run: str,
    lost: str,
    filesystems: Filesystems,
) -> List[List[Optional[Outcome]]]:
    cluster: Any = client
    results: List[List[Optional[Outcome]]] = [[] for _ in batches]
    slots = sum(cluster.nthreads().values()) or 1
    window = max(2, 2 * slots)
    todo: Iterator[int] = iter(range(len(batches)))
    # Refilled when half of it is done, so that one round trip sends several batches.
    pending = _as_completed()
    # For each batch in flight: its index, the pairs sent, the time it was read.
    sent: Dict[Any, Tuple[int, List[int], float]] = {}
    failure: Optional[BaseException] = None

    def read(index: int) -> Optional[Tuple[int, List[bytes], List[int], float]]:
        """Reads batch index; its documents, or None when none of them could be read."""
        start = time.perf_counter()
        documents, positions = [], []
        outcomes: List[Optional[Outcome]] = [None] * len(batches[index])
        for position, (source, target) in enumerate(batches[index]):
            data, code = read_input(source, filesystems)
            if data is None:
                outcomes[position] = Outcome(
                    source, target, as_result(code), None, time.perf_counter() - start
                )
            else:
                documents.append(data)
                positions.append(position)
        results[index] = outcomes
        return (index, documents, positions, start) if documents else None

    def refill() -> None:
        """Reads batches until the window is full and sends them at once, straight to the
        workers (not through the scheduler inside the tasks), in one round trip."""
        ready: List[Tuple[int, List[bytes], List[int], float]] = []
        while len(sent) + len(ready) < window:
            index = next(todo, None)
            if index is None:
                break
            batch = read(index)
            if batch is not None:
                ready.append(batch)
        if not ready:
            return
        scattered = cluster.scatter([documents for _, documents, _, _ in ready], hash=False)
        for (index, _, positions, start), data in zip(ready, scattered):
            future = cluster.submit(_convert_documents, data, pure=False)
            sent[future.key] = (index, positions, start)
            pending.add(future)

    futures: List[Any] = []
    try:
        refill()
        for future in pending:
            futures.append(future)
            index, positions, start = sent.pop(future.key)
            batch = batches[index]
            if future.status == "finished":
                for position, (code, output) in zip(positions, future.result()):
                    source, target = batch[position]
                    converted = Converted(as_result(code), output)
                    results[index][position] = finish(
                        source, target, converted, "%s-%d" % (run, index), filesystems, start
                    )
            else:
                try:
                    error = future.exception()
                except Exception as cancelled:  # noqa: BLE001 - by a restart, say
                    error = cancelled
                failure = failure or error
                for position in positions:
                    results[index][position] = Lost(*batch[position], _reason(error))
            future.release()
            if len(sent) <= window // 2:
                refill()
    except BaseException:
        cluster.cancel(futures + list(pending.futures))
        raise
    if failure is not None and lost == "raise":
        raise failure
    return results


def to_records(outcomes: Iterable[Outcome]) -> List[Dict[str, Any]]:
    """The outcomes as a list of dicts (input, output, code, size, seconds, ok, reason); the
    code as its name where it is a known Result, "LOST" for a Lost one, whose reason says
    why (None for the others)."""
    records = []
    for outcome in outcomes:
        record = outcome._asdict()
        code = outcome.code
        record["code"] = "LOST" if code == LOST else code.name if isinstance(code, Result) else code
        record["ok"] = outcome.ok
        record["reason"] = getattr(outcome, "reason", None)
        records.append(record)
    return records


def to_dataframe(outcomes: Iterable[Outcome]) -> Any:
    """The outcomes as a pandas DataFrame with the columns of to_records; needs pandas."""
    try:
        import pandas
    except ImportError as error:  # pragma: no cover - depends on the machine
        raise ImportError("to_dataframe needs pandas; to_records needs nothing") from error
    return pandas.DataFrame(to_records(outcomes))
