"""convert_many with Dask: one task per batch of files, in three forms.

    from dask.distributed import Client, as_completed
    import vintrel.dask

    client = Client("tcp://scheduler:8786")
    # Blocking: every outcome, in the order of the inputs.
    outcomes = vintrel.dask.convert_on_cluster(client, ["http://archive.example/rtf/"],
                                               "file:///data/out", progress=True)
    # Futures, one per batch, each resolving to its batch's outcomes.
    futures = vintrel.dask.submit(client, ["file:///data/in"], "file:///data/out")
    for future in as_completed(futures):
        failed = [o for o in future.result() if not o.ok]
    # A dask.bag of outcomes, for any scheduler, and for a larger graph.
    bag = vintrel.dask.to_bag(["/data/in"], "/data/out")
    failed = bag.filter(lambda o: not o.ok).compute(scheduler="processes")

Inputs and the output folder are plain paths or URLs of any file system fsspec knows (file,
memory, http, sftp, object stores where their fsspec package is installed). The caller walks
the inputs and names the outputs, with the rules and checks of vintrel.convert_many, before
any task exists; with transfer="workers" (the default) each task then reads its inputs and
writes its outputs where it runs, so every worker must reach them under the same names.
memory:// lives in one process: it is refused with transfer="workers" unless every worker runs
in the caller's process. With transfer="client" (convert_on_cluster only) the client reads the
inputs and writes the outputs, and only the documents and their markup travel through Dask:
for workers that reach nothing but the scheduler, and for memory://.

vintrel must be installed on every worker. Each task converts its batch with `threads` threads
and returns its outcomes, in the order of the inputs.

A task whose worker is lost is run again by Dask on another one (up to the scheduler's
allowed-failures); each attempt first removes the temporary files earlier attempts at the
same batch left. A task lost for good does not take the others' results with it: its files
come back as Lost outcomes, failed with the reason, which names the worker; retries=N gives
such a batch N more tries. When the scheduler itself is lost, its tasks are gone with it:
convert_on_cluster raises SchedulerLost, which holds the outcomes already gathered; a run
with skip_existing=True against a new scheduler converts the rest.

Needs the distributed package (Debian: python3-distributed), and fsspec for URLs (Debian:
python3-fsspec; python3-aiohttp for http).
"""

from __future__ import annotations

import os
import queue
import random
import threading
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Set, Tuple
from urllib.parse import urlsplit

import distributed
from distributed import Client

from ._batch import Outcome
from ._library import Converted, PathArg, Result, as_result, convert_bytes
from ._storage import (
    Filesystems,
    Stored,
    _is_http,
    batch_tag,
    cancellation,
    check_stored,
    convert_pair,
    finish,
    finish_many,
    local_path,
    plan_urls,
    read_input,
    read_inputs,
    remove_temporaries,
    up_to_date,
    wait_until_stopped,
)

__all__ = [
    "LOST",
    "Failed",
    "Lost",
    "SchedulerLost",
    "convert_on_cluster",
    "submit",
    "to_bag",
    "to_dataframe",
    "to_records",
]

# The code of a file whose task was lost (its worker died, it raised, or the time ran out):
# no result of the library, which are all 0 or more.
LOST = -1

Pair = Tuple[str, str]

# A future made from a key alone, to cancel a task whose future never came back.
_Future: Any = distributed.Future
# A time limit as the tasks see it: (the wall-clock time it ends, its length in seconds).
Deadline = Optional[Tuple[float, float]]

# The process a plan of memory:// files was made in: such files exist only there.
_PROCESS = uuid.uuid4().hex


class Failed(Outcome):
    """The Outcome of a file that failed with a reason beyond its code: the words of the store
    that refused to give the input or take the output (such as an HTTP server's 501 for a
    refused PUT), or, for a Lost one, what became of its task."""

    reason: str

    def __new__(  # noqa: A002
        cls, input: str, output: str, code: Any, size: Optional[int], seconds: float, reason: str
    ) -> "Failed":
        self = super().__new__(cls, input, output, code, size, seconds)
        self.reason = reason
        return self

    def __getnewargs__(self) -> Tuple[Any, ...]:
        return (self.input, self.output, self.code, self.size, self.seconds, self.reason)

    def __repr__(self) -> str:
        return "%s(input=%r, output=%r, code=%r, reason=%r)" % (
            type(self).__name__, self.input, self.output, self.code, self.reason
        )  # fmt: skip


class Lost(Failed):
    """The Outcome of a file whose task did not come back: code LOST, no size, and the
    reason (the worker that died running it, a task that raised, the time limit). The file
    may or may not have been converted; a run that skips existing outputs converts it again
    where it is not."""

    def __new__(cls, input: str, output: str, reason: str) -> "Lost":  # noqa: A002
        self = Outcome.__new__(cls, input, output, LOST, None, 0.0)
        self.reason = reason
        return self

    def __getnewargs__(self) -> Tuple[str, str, str]:
        return (self.input, self.output, self.reason)

    def __repr__(self) -> str:
        return "Lost(input=%r, output=%r, reason=%r)" % (self.input, self.output, self.reason)

    def error(self) -> None:
        """None: a lost task is no result of the library; its reason says what happened."""
        return None


class SchedulerLost(ConnectionError):
    """The Dask scheduler was lost while vintrel.dask.convert_on_cluster waited: the tasks it
    held are gone with it, and its workers shut down or wait for a new one. `outcomes` holds
    the outcomes gathered before (in the order of the inputs), `missing` the (input, output)
    pairs whose outcomes never came. Some of those may have been written; start a new
    scheduler (and workers), connect a new Client to it and run again with
    skip_existing=True to convert the rest."""

    def __init__(self, address: str, outcomes: List[Outcome], missing: List[Pair]) -> None:
        self.address = address
        self.outcomes = outcomes
        self.missing = missing
        super().__init__(
            "the Dask scheduler %s was lost after %d of %d files came back, and its tasks "
            "with it; start a new scheduler and run again with skip_existing=True to convert "
            "the other %d (this error's outcomes holds those that came back)"
            % (address, len(outcomes), len(outcomes) + len(missing), len(missing))
        )

    def __reduce__(self) -> Any:
        return (type(self), (self.address, self.outcomes, self.missing))


def _reason(error: BaseException) -> str:
    return "%s: %s" % (type(error).__name__, error)


class _Noting:
    """A file system whose calls note the first error they raise, in the thread's record."""

    def __init__(self, fs: Any, seen: threading.local) -> None:
        self._fs = fs
        self._seen = seen

    @property  # type: ignore[misc]
    def __class__(self) -> Any:  # isinstance sees the file system's own class
        return type(self._fs)

    def __getattr__(self, name: str) -> Any:
        value = getattr(self._fs, name)
        if not callable(value):
            return value

        def noted(*args: Any, **kwargs: Any) -> Any:
            try:
                return value(*args, **kwargs)
            except Exception as error:
                self._seen.errors = getattr(self._seen, "errors", []) + [error]
                raise

        return noted


class _Witnessed(Filesystems):
    """File systems that keep the store's own words for a failed read or write: an Outcome
    that failed reading or writing a URL becomes a Failed one with them as its reason."""

    def __init__(self, options: Optional[Dict[str, Any]]) -> None:
        super().__init__(options)
        self._seen = threading.local()

    def open(self, url: str) -> Tuple[Any, str]:
        fs, path = super().open(url)
        return _Noting(fs, self._seen), path

    def note(self, error: Exception) -> None:
        self._seen.errors = getattr(self._seen, "errors", []) + [error]

    def forget(self) -> None:
        self._seen.errors = []

    def explain(self, outcome: Outcome) -> Outcome:
        """The outcome, with the error its file met as its reason where it failed by one:
        the last one, and for a failed write or read the last but a file not found (looking
        for a file that is not there yet is no failure of a write)."""
        errors: List[Exception] = getattr(self._seen, "errors", [])
        self._seen.errors = []
        if outcome.code not in _STORE_FAILURES:
            return outcome
        if outcome.code != Result.INPUT_OPEN_FAILED:
            errors = [e for e in errors if not isinstance(e, FileNotFoundError)]
        if not errors:
            return outcome
        return Failed(*outcome, reason=_reason(errors[-1]))


_STORE_FAILURES = frozenset(
    {
        Result.INPUT_OPEN_FAILED,
        Result.INPUT_READ_FAILED,
        Result.OUTPUT_OPEN_FAILED,
        Result.OUTPUT_WRITE_FAILED,
    }
)


def _timed_out(deadline: Deadline) -> bool:
    return deadline is not None and time.time() > deadline[0]


def _late(pair: Pair, deadline: Deadline) -> Lost:
    assert deadline is not None
    return Lost(pair[0], pair[1], "not started within the time limit of %g s" % deadline[1])


def _convert_batch(
    pairs: Sequence[Pair],
    threads: int,
    tag: str,
    skip_existing: bool,
    options: Optional[Dict[str, Any]],
    deadline: Deadline = None,
    origin: Optional[str] = None,
    utf8: bool = False,
) -> List[Outcome]:
    """A task: the batch's files converted where it runs, those skipped left out. origin is
    the process of a plan with memory:// files, which only that process holds; utf8: the
    UTF-8 form of the markup."""
    if origin is not None and origin != _PROCESS:
        raise RuntimeError(
            "memory:// files live in the process that planned them, and this task runs in "
            "another; use the threads or synchronous scheduler, or convert_on_cluster with "
            "transfer='client'"
        )
    # What an earlier attempt at this batch left on a worker that was lost.
    remove_temporaries([target for _, target in pairs], tag, options)
    filesystems = _Witnessed(options)
    done = up_to_date(pairs, filesystems) if skip_existing else set()
    # Remote inputs all at once: http, for one, fetches them concurrently.
    read = read_inputs([source for source, target in pairs if target not in done], filesystems)
    cancelled = cancellation()
    # The outputs stored whose http inputs are then asked at once whether they changed.
    later: List[Stored] = []

    def one(pair: Pair) -> Optional[Outcome]:
        if (skip_existing and pair[1] in done) or cancelled():
            return None
        if _timed_out(deadline):
            return _late(pair, deadline)
        filesystems.forget()
        outcome = convert_pair(
            pair[0], pair[1], tag, filesystems, read.pop(pair[0], None), utf8, later
        )
        return _CHECKED_LATER if outcome is None else filesystems.explain(outcome)

    if threads <= 1 or len(pairs) <= 1:
        outcomes = [one(pair) for pair in pairs]
    else:
        with ThreadPoolExecutor(min(threads, len(pairs))) as pool:
            outcomes = list(pool.map(one, pairs))
    checked = {o.output: o for o in check_stored(later, filesystems)} if later else {}
    return [
        checked[pair[1]] if outcome is _CHECKED_LATER else outcome
        for pair, outcome in zip(pairs, outcomes)
        if outcome is not None
    ]


# What _convert_batch holds for a file whose outcome check_stored gives.
_CHECKED_LATER = Outcome("", "", Result.OK, None, 0.0)


def _convert_documents(documents: Sequence[bytes], utf8: bool = False) -> List[Tuple[int, bytes]]:
    """A task of transfer="client": documents in, (code, markup) out."""
    results = []
    for data in documents:
        converted = convert_bytes(data, check=False, utf8=utf8)
        results.append((int(converted.code), converted.output))
    return results


def _bag_batch(
    partition: Sequence[Tuple[str, List[Pair]]],
    threads: int,
    skip_existing: bool,
    options: Optional[Dict[str, Any]],
    deadline: Deadline,
    origin: Optional[str],
    retries: int,
    utf8: bool = False,
) -> List[Outcome]:
    """A partition of to_bag's bag: its batch converted, tried again up to retries times
    where the task raised (no scheduler but the distributed one runs a task again)."""
    outcomes: List[Outcome] = []
    for tag, pairs in partition:
        for attempt in range(retries + 1):
            try:
                got = _convert_batch(
                    pairs, threads, tag, skip_existing, options, deadline, origin, utf8
                )
                break
            except Exception:
                if attempt == retries or origin not in (None, _PROCESS):
                    raise
        outcomes.extend(got)
    return outcomes


def _process_token() -> str:
    return _PROCESS


def _is_memory(path: PathArg) -> bool:
    return isinstance(path, str) and urlsplit(path).scheme == "memory" and "://" in path


def _given(inputs: Iterable[PathArg]) -> Any:
    # A single path is left as it is, for the planner to refuse.
    return inputs if isinstance(inputs, (str, bytes, os.PathLike)) else list(inputs)


def _uses_memory(given: Any, output_dir: PathArg) -> bool:
    items = [given] if isinstance(given, (str, bytes, os.PathLike)) else given
    return _is_memory(output_dir) or any(_is_memory(item) for item in items)


class _Plan:
    """The batches of a run, planned on the caller by the rules of vintrel.convert_many."""

    def __init__(
        self,
        inputs: Iterable[PathArg],
        output_dir: PathArg,
        suffix: str,
        batch_size: int,
        skip_existing: bool,
        retries: int,
        timeout: Optional[float],
        options: Optional[Dict[str, Any]],
        utf8: bool = False,
    ) -> None:
        self.utf8 = utf8
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        if retries < 0:
            raise ValueError("retries must be 0 or more")
        if timeout is not None and not timeout > 0:
            raise ValueError("timeout must be a number of seconds above 0, or None")
        given = _given(inputs)
        self.memory = _uses_memory(given, output_dir)
        # Whether a file is across a network, where reads and writes wait more than work.
        items = [given] if isinstance(given, (str, bytes, os.PathLike)) else given
        self.remote = any(local_path(item) is None and not _is_memory(item)
                          for item in list(items) + [output_dir])  # fmt: skip
        pairs = plan_urls(given, output_dir, suffix, options)
        if skip_existing:
            done = up_to_date(pairs, Filesystems(options))
            pairs = [pair for pair in pairs if pair[1] not in done]
        self.batches = [pairs[at : at + batch_size] for at in range(0, len(pairs), batch_size)]
        del pairs
        run = "%08x" % random.getrandbits(32)
        self.tags = [batch_tag(run, index) for index in range(len(self.batches))]
        self.deadline: Deadline = None if timeout is None else (time.time() + timeout, timeout)
        self.options = options


def _check_transfer(transfer: str, allowed: Sequence[str]) -> None:
    if transfer not in allowed:
        raise ValueError("transfer must be %s" % " or ".join(repr(t) for t in allowed))


def _refuse_memory_elsewhere(client: Any) -> None:
    """Refuses memory:// with transfer="workers" unless every worker is in this process."""
    try:
        tokens = set(client.run(_process_token).values())
    except Exception:  # noqa: BLE001 - a worker that cannot answer is not this process
        tokens = {None}
    if tokens - {_PROCESS}:
        raise ValueError(
            "memory:// files live in this process, which the workers do not share; "
            "use transfer='client', which sends the documents to the workers through Dask"
        )


def submit(
    client: Client,
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    *,
    suffix: str = ".txt",
    batch_size: int = 64,
    threads: int = 1,
    transfer: str = "workers",
    skip_existing: bool = False,
    retries: int = 0,
    timeout: Optional[float] = None,
    storage_options: Optional[Dict[str, Any]] = None,
    utf8: bool = False,
) -> List[Any]:
    """Plans the conversion of inputs into output_dir as convert_on_cluster does and submits
    it: the batches' Dask futures, at once, in the order of the inputs, each resolving to the
    list of its batch's outcomes (those skipped by skip_existing left out). distributed.wait,
    as_completed, progress and client.gather take them; a future released (dropped) frees
    its outcomes on the cluster. ValueError refuses the batch before anything is submitted.

    retries=N runs a batch whose task raised again, up to N times (Dask's retries); a batch
    whose worker died is run again up to the scheduler's allowed-failures, then its future
    errs with distributed.KilledWorker. timeout=S: the files a task has not started S seconds
    after this call (by the clocks of the workers) come back as Lost outcomes at once.

    Only transfer="workers": with transfer="client" the client itself reads and writes, which
    only convert_on_cluster does.
    """
    _check_transfer(transfer, ["workers"])
    inputs = _given(inputs)
    if _uses_memory(inputs, output_dir):
        _refuse_memory_elsewhere(client)
    plan = _Plan(inputs, output_dir, suffix, batch_size, skip_existing, retries, timeout,
                 storage_options, utf8)  # fmt: skip
    return _submit_plan(client, plan, threads, skip_existing, retries)


def _submit_plan(
    client: Any, plan: _Plan, threads: int, skip_existing: bool, retries: int,
    keys: Optional[List[str]] = None,
) -> List[Any]:
    count = len(plan.batches)
    named: Dict[str, Any] = {"key": keys} if keys is not None else {"pure": False}
    return list(
        client.map(
            _convert_batch, plan.batches, [threads] * count, plan.tags, [skip_existing] * count,
            [plan.options] * count, [plan.deadline] * count, retries=retries or None, **named,
            utf8=plan.utf8,
        )
    )  # fmt: skip


def to_bag(
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    *,
    suffix: str = ".txt",
    batch_size: int = 64,
    threads: int = 1,
    skip_existing: bool = False,
    retries: int = 0,
    timeout: Optional[float] = None,
    storage_options: Optional[Dict[str, Any]] = None,
    utf8: bool = False,
) -> Any:
    """A dask.bag.Bag of the outcomes of converting inputs into output_dir, one partition per
    batch, in the order of the inputs: planned here, by the rules of convert_many (ValueError
    refuses the batch at once), converted where and when it is computed, under any Dask
    scheduler (threads, processes, synchronous, distributed), alone or in a larger graph.

    retries=N tries a batch whose task raised up to N more times, in the task itself, under
    every scheduler. timeout=S: the files not started S seconds after this call come back as
    Lost outcomes. memory:// files are reachable only from this process: compute such a bag
    with the threads or synchronous scheduler (elsewhere its tasks raise RuntimeError).
    """
    import dask.bag

    bags: Any = dask.bag
    plan = _Plan(inputs, output_dir, suffix, batch_size, skip_existing, retries, timeout,
                 storage_options, utf8)  # fmt: skip
    parts = list(zip(plan.tags, plan.batches))
    bag: Any = bags.from_sequence(parts, partition_size=1) if parts else (
        bags.from_sequence([], npartitions=1)
    )  # fmt: skip
    return bag.map_partitions(
        _bag_batch, threads=threads, skip_existing=skip_existing, options=plan.options,
        deadline=plan.deadline, origin=_PROCESS if plan.memory else None, retries=retries,
        utf8=plan.utf8,
    )  # fmt: skip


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
    retries: int = 0,
    timeout: Optional[float] = None,
    progress: bool = False,
    storage_options: Optional[Dict[str, Any]] = None,
    utf8: bool = False,
) -> List[Outcome]:
    """Converts inputs (files and folder trees, paths or URLs) into output_dir on the cluster:
    submit, then the outcomes gathered as the tasks finish, each task's released at once.

    One Outcome per input file, in order, as vintrel.convert_many returns them; a failed file
    does not stop the others. Raises ValueError before any task is submitted when two
    outputs would collide or an output names an input. batch_size files make one task;
    threads is the number of threads each task converts with (1 suits workers that run
    one task per core).

    transfer="workers": the workers read the inputs and write the outputs themselves.
    transfer="client": the client reads the batches ahead and writes their markup, many
    batches at once: at most four per worker thread (at least sixteen) between their first read
    and their last write, so its memory stays bounded by the batches.

    skip_existing=True leaves out every input whose output exists already (no Outcome for
    it), so that a run that lost tasks is finished by running it again.

    lost="report" returns a Lost outcome (code LOST, with its reason) for each file of a task
    that did not come back; lost="raise" raises the task's error (such as
    distributed.KilledWorker, or TimeoutError) instead, after removing what the lost tasks
    left. retries=N: a batch whose task raised, or whose workers all died, is submitted again
    up to N times. timeout=S: what has not come back S seconds after the call is cancelled
    and comes back as Lost. progress=True shows Dask's progress bar on the standard output.
    A lost scheduler raises SchedulerLost, with the outcomes gathered before.

    storage_options are passed to fsspec for every URL, on the client and on the workers.
    utf8=True writes the UTF-8 form of the markup, as vintrel.convert(utf8=True) does (also
    for submit and to_bag).
    Outputs are whole or absent under their final name: a temporary renamed where the file
    system can rename, one whole write on object stores and HTTP servers. Results 10 and 11
    leave no output under the final name when either side is a URL; with local files both
    keep what was written, as vintrel.convert_many does.
    """
    _check_transfer(transfer, ["workers", "client"])
    if lost not in ("report", "raise"):
        raise ValueError("lost must be 'report' or 'raise'")
    inputs = _given(inputs)
    if transfer == "workers" and _uses_memory(inputs, output_dir):
        _refuse_memory_elsewhere(client)
    plan = _Plan(inputs, output_dir, suffix, batch_size, skip_existing, retries, timeout,
                 storage_options, utf8)  # fmt: skip
    run = _Run(client, plan, retries, progress)
    if transfer == "client":
        run.through_client()
    else:
        run.on_workers(threads, skip_existing)
    return run.finish(lost)


class _Progress:
    """Dask's text progress bar, drawn from the count of files whose outcomes are in (not
    more often than every 0.1 s), so that it counts files and follows batches submitted
    again or sent as they are read."""

    def __init__(self, client: Any, total: int) -> None:
        from distributed.diagnostics import progressbar

        bars: Any = progressbar
        self.bar: Any = bars.TextProgressBar([], scheduler=client.scheduler.address, start=False)
        self.total = total
        self.done = 0
        self.drawn = 0.0

    def add(self, count: int) -> None:
        self.done += count
        now = time.monotonic()
        if now - self.drawn >= 0.1 or self.done >= self.total:
            self.drawn = now
            self.bar._draw_bar(remaining=self.total - self.done, all=self.total)

    def stop(self) -> None:
        self.bar._draw_bar(remaining=self.total - self.done, all=self.total)
        self.bar._draw_stop()


class _Run:
    """One run of convert_on_cluster: its futures, gathered as they finish and released at
    once, and its outcomes by batch."""

    def __init__(self, client: Any, plan: _Plan, retries: int, progress: bool) -> None:
        self.client = client
        self.plan = plan
        self.retries = retries
        self.results: List[Optional[List[Outcome]]] = [None] * len(plan.batches)
        self.failures: Dict[int, BaseException] = {}
        self.attempts = [0] * len(plan.batches)
        # Every event of the run comes through this queue: futures done, reads and writes.
        self.events: "queue.Queue[Tuple[str, Any]]" = queue.Queue()
        # The futures in flight, by key, with their batches; released as they finish.
        self.live: Dict[str, Tuple[Any, int]] = {}
        self.scheduler_lost = False
        self.address = str(getattr(client.scheduler, "address", client.scheduler))
        total = sum(map(len, plan.batches))
        self.progress = _Progress(client, total) if progress else None

    def watch(self, future: Any, index: int) -> None:
        self.live[future.key] = (future, index)
        future.add_done_callback(lambda done: self.events.put(("task", done)))

    def next_event(self) -> Optional[Tuple[str, Any]]:
        """The next event, or None when the time limit has passed."""
        deadline = self.plan.deadline
        if deadline is None:
            return self.events.get()
        try:
            return self.events.get(timeout=max(0.0, deadline[0] - time.time()))
        except queue.Empty:
            return None

    def error_of(self, future: Any) -> BaseException:
        """The error of a future that did not finish, made to say what happened."""
        if future.status == "error":
            error: Any
            try:
                error = future.exception()
            except Exception as other:  # noqa: BLE001
                error = other
            if isinstance(error, BaseException):
                return error
            return RuntimeError("the task failed")
        if self.scheduler_lost or self.client.status != "running":
            self.scheduler_lost = True
            return ConnectionError("the scheduler %s was lost" % self.address)
        return distributed.CancelledError(
            "the task was %s (by a restart of the cluster, say)" % future.status
        )

    def again(self, index: int) -> bool:
        """Whether the batch index that failed is to be tried again."""
        if self.scheduler_lost or self.attempts[index] >= self.retries:
            return False
        self.attempts[index] += 1
        return True

    def done(self, index: int, outcomes: List[Outcome]) -> None:
        self.results[index] = outcomes
        if self.progress is not None:
            self.progress.add(len(self.plan.batches[index]))

    def failed(self, index: int, error: BaseException) -> None:
        self.failures[index] = error
        if self.progress is not None:
            self.progress.add(len(self.plan.batches[index]))

    def on_workers(self, threads: int, skip_existing: bool) -> None:
        client, plan = self.client, self.plan
        # Named here, so that an interrupt while they are submitted still finds them.
        named = uuid.uuid4().hex
        keys = ["_convert_batch-%s-%d" % (named, index) for index in range(len(plan.batches))]
        try:
            for index, submitted in enumerate(_submit_plan(client, plan, threads, skip_existing,
                                                           self.retries, keys)):  # fmt: skip
                self.watch(submitted, index)
            del submitted
            while self.live:
                event = self.next_event()
                if event is None:
                    self.time_out(index for _, index in self.live.values())
                    break
                future = event[1]
                index = self.live.pop(future.key)[1]
                error: Optional[BaseException] = None
                if future.status == "finished":
                    try:
                        self.done(index, future.result())
                    except Exception as lost:  # noqa: BLE001 - its result could not be had
                        error = lost
                else:
                    error = self.error_of(future)
                del future, event  # released: its outcomes leave the cluster
                if error is None:
                    continue
                if self.again(index):
                    self.watch(client.submit(
                        _convert_batch, plan.batches[index], threads, plan.tags[index],
                        skip_existing, plan.options, plan.deadline, pure=False,
                        retries=self.retries or None, utf8=plan.utf8,
                    ), index)  # fmt: skip
                else:
                    self.failed(index, error)
        except BaseException:  # an interrupt: nothing more is to run
            self.stop(keys)
            raise
        finally:
            if self.progress is not None:
                self.progress.stop()

    def stop(self, keys: Sequence[str] = ()) -> None:
        """Cancels the futures in flight (and the tasks keys, which may have been submitted
        without their futures coming back) and waits until no worker runs them: each file
        they were converting is then finished or rolled back, and no further one starts."""
        futures = [future for future, _ in self.live.values()]
        futures += [_Future(key, self.client, inform=False) for key in keys
                    if key not in self.live]  # fmt: skip
        self.client.cancel(futures)
        if not self.scheduler_lost:
            wait_until_stopped(self.client, [future.key for future in futures])

    def time_out(self, indices: Iterable[int]) -> None:
        assert self.plan.deadline is not None
        error = TimeoutError("not done within the time limit of %g s" % self.plan.deadline[1])
        indices = list(indices)
        self.client.cancel([future for future, _ in self.live.values()])
        for index in indices:
            if self.results[index] is None:
                self.failures.setdefault(index, error)
        self.live.clear()

    def finish(self, lost: str) -> List[Outcome]:
        plan = self.plan
        if self.failures:
            lost_targets = {plan.tags[i]: [t for _, t in plan.batches[i]] for i in self.failures}
            for tag, targets in lost_targets.items():
                remove_temporaries(targets, tag, plan.options)
            if not self.scheduler_lost:
                try:  # where the outputs are on the workers' own disks
                    self.client.run(_remove_all, lost_targets, plan.options)
                except Exception:  # noqa: BLE001 - what cannot be reached stays for a later run
                    pass
        if self.scheduler_lost:
            outcomes = [o for batch in self.results if batch is not None for o in batch]
            missing = [pair for index, batch in enumerate(self.results) if batch is None
                       for pair in plan.batches[index]]  # fmt: skip
            raise SchedulerLost(self.address, outcomes, missing)
        if self.failures and lost == "raise":
            raise self.failures[min(self.failures)]
        for index, failure in self.failures.items():
            reason = _lost_reason(failure)
            self.results[index] = [Lost(source, target, reason)
                                   for source, target in plan.batches[index]]  # fmt: skip
        return [outcome for batch in self.results if batch is not None for outcome in batch]

    def through_client(self) -> None:
        """transfer="client": the client reads batches ahead in a pool of threads and sends
        each to a worker as soon as it is read; each conversion that comes back is fetched
        and its files written in order in the same pool, many batches at once. At most
        `window` batches are between their first read and their last write, which bounds the
        client's memory."""
        client, plan, events = self.client, self.plan, self.events
        filesystems = _Witnessed(plan.options)
        window = max(16, 4 * (sum(client.nthreads().values()) or 1))
        pending = list(range(len(plan.batches) - 1, -1, -1))  # taken from the end
        in_flight: Set[int] = set()
        # For each batch in flight: its outcomes by position as they are made, the positions
        # of the documents sent, the files left to write, the time its reading started.
        parts: Dict[int, List[Optional[Outcome]]] = {}
        sent: Dict[int, List[int]] = {}
        unwritten: Dict[int, int] = {}
        started: Dict[int, float] = {}
        # Many threads where files are across a network; else one to read ahead, and the
        # writes in this thread: threads would only take turns at Python's lock.
        threads = min(32, 4 * window) if plan.remote else 1
        pool = ThreadPoolExecutor(threads, thread_name_prefix="vintrel-transfer")

        def read(index: int) -> None:
            started[index] = start = time.perf_counter()
            batch = plan.batches[index]
            outcomes: List[Optional[Outcome]] = [None] * len(batch)
            got = read_inputs([source for source, _ in batch], filesystems)
            documents, positions = [], []
            for position, (source, target) in enumerate(batch):
                if _timed_out(plan.deadline):
                    outcomes[position] = _late(batch[position], plan.deadline)
                    continue
                filesystems.forget()
                found = got.pop(source, None)
                data, code = found if found is not None else read_input(source, filesystems)
                if data is None:
                    outcome = Outcome(source, target, as_result(code), None,
                                      time.perf_counter() - start)  # fmt: skip
                    outcomes[position] = filesystems.explain(outcome)
                else:
                    documents.append(data)
                    positions.append(position)
            del got
            events.put(("read", (index, outcomes, positions, documents)))

        def send(group: List[Tuple[int, List[bytes]]]) -> None:
            """Sends batches read to the workers in one round trip, and submits them."""
            try:
                scattered = client.scatter([documents for _, documents in group], hash=False)
            except Exception as error:  # noqa: BLE001 - the batches' failure
                for index, _ in group:
                    events.put(("raised", (index, error)))
                return
            for (index, _), data in zip(group, scattered):
                events.put(("sent", (index, client.submit(_convert_documents, data, plan.utf8, pure=False))))

        def fetch(index: int, future: Any, gated: bool) -> None:
            """Fetches a batch's markup and writes its files in order, as convert_many does;
            after an interrupt no further file starts (gated: asked of the waiting thread).
            The http inputs of the outputs written are then asked at once whether they
            changed meanwhile."""
            results = future.result()
            del future  # released: the markup is here now
            batch = plan.batches[index]
            position_of = {target: p for p, (_, target) in enumerate(batch)}
            later: List[Stored] = []
            if all(_is_http(batch[p][0]) and _is_http(batch[p][1]) for p in sent[index]):
                # Between http stores: the batch's files written side by side, as one step
                # that an interrupt lets finish and that starts only before it.
                if not (may_write() if gated else not stopping.is_set()):
                    return
                items = [(batch[p][0], batch[p][1], Converted(as_result(code), output))
                         for p, (code, output) in zip(sent[index], results)]  # fmt: skip
                del results
                try:
                    written = finish_many(items, plan.tags[index], filesystems,
                                          started[index], plan.utf8, later)  # fmt: skip
                except Exception as error:  # noqa: BLE001 - those files' failure
                    written = [Failed(source, target, Result.OUTPUT_WRITE_FAILED, None,
                                      time.perf_counter() - started[index], _reason(error))
                               for source, target, _ in items]  # fmt: skip
                    later = []
                for outcome in written:
                    if outcome is not None:
                        events.put(("written", (index, position_of[outcome.output], outcome)))
            else:
                for position, (code, output) in zip(sent[index], results):
                    if not (may_write() if gated else not stopping.is_set()):
                        break
                    write(index, position, code, output, later)
            if not later:
                return
            try:
                outcomes = check_stored(later, filesystems)
            except Exception as error:  # noqa: BLE001 - those files' failure, not the run's
                outcomes = [Failed(stored.source, stored.target, Result.OUTPUT_WRITE_FAILED,
                                   None, time.perf_counter() - stored.start, _reason(error))
                            for stored in later]  # fmt: skip
            for outcome in outcomes:
                events.put(("written", (index, position_of[outcome.output], outcome)))

        def may_write() -> bool:
            """Asks the thread that waits for the events whether a file may start: an
            interrupt, which only that thread sees, is seen before it answers."""
            if stopping.is_set():
                return False
            granted = threading.Event()
            events.put(("gate", granted))
            while not granted.wait(0.05):
                if stopping.is_set():
                    return False
            return not stopping.is_set()

        def write(index: int, position: int, code: int, output: bytes,
                  later: List[Stored]) -> None:  # fmt: skip
            source, target = plan.batches[index][position]
            start = started[index]
            try:
                filesystems.forget()
                finished = finish(source, target, Converted(as_result(code), output),
                                  plan.tags[index], filesystems, start, plan.utf8, later)
                if finished is None:  # stored; its input is asked after the batch's writes
                    return
                outcome = filesystems.explain(finished)
            except Exception as error:  # noqa: BLE001 - one file's failure, not the run's
                outcome = Failed(source, target, Result.OUTPUT_WRITE_FAILED, None,
                                 time.perf_counter() - start, _reason(error))  # fmt: skip
            events.put(("written", (index, position, outcome)))

        def guarded(function: Callable[..., None], index: int, *args: Any) -> None:
            try:
                function(index, *args)
            except Exception as error:  # noqa: BLE001 - reported as the batch's failure
                events.put(("raised", (index, error)))

        def fill() -> None:
            while pending and len(in_flight) < window and not self.scheduler_lost:
                index = pending.pop()
                in_flight.add(index)
                pool.submit(guarded, read, index)

        def settle(index: int, error: Optional[BaseException] = None) -> None:
            """Batch index is done, or failed with error: another batch may be read."""
            if error is not None and self.again(index):
                pool.submit(guarded, read, index)  # read again and sent again
                return
            in_flight.discard(index)
            outcomes = parts.pop(index, [])
            sent.pop(index, None)
            unwritten.pop(index, None)
            started.pop(index, None)
            if error is not None:
                self.failed(index, error)
            else:
                self.done(index, [o for o in outcomes if o is not None])
            fill()

        ready: List[Tuple[int, List[bytes]]] = []  # batches read, to be sent
        stopping = threading.Event()
        try:
            fill()
            while in_flight:
                event = self.next_event()
                if event is None:
                    self.time_out(list(in_flight) + pending)
                    break
                kind, payload = event
                if kind == "read":
                    index, outcomes, positions, documents = payload
                    parts[index], sent[index] = outcomes, positions
                    if documents:
                        ready.append((index, documents))
                    else:
                        settle(index)
                    del documents
                elif kind == "sent":
                    self.watch(payload[1], payload[0])
                elif kind == "gate":
                    payload.set()
                elif kind == "task":
                    index = self.live.pop(payload.key)[1]
                    if payload.status == "finished":
                        unwritten[index] = len(sent[index])
                        if plan.remote:  # written by the pool, many batches at once
                            pool.submit(guarded, fetch, index, payload, True)
                        else:  # here: no thread would write faster than this one
                            guarded(fetch, index, payload, False)
                    else:
                        settle(index, self.error_of(payload))
                elif kind == "written":
                    index, position, outcome = payload
                    parts[index][position] = outcome
                    unwritten[index] -= 1
                    if not unwritten[index]:
                        settle(index)
                elif kind == "raised":
                    index, error = payload
                    if index in in_flight:
                        if self.scheduler_lost or client.status != "running":
                            self.scheduler_lost = True
                        settle(index, error)
                del event, payload
                # What has been read goes in one round trip once no more events wait.
                if ready and events.empty():
                    pool.submit(send, ready)
                    ready = []
        except BaseException:  # an interrupt: nothing more is to run
            stopping.set()
            self.stop()
            raise
        finally:
            # Writes under way finish (each output whole or absent); no new ones start.
            pool.shutdown(wait=not self.scheduler_lost, cancel_futures=True)
            if self.progress is not None:
                self.progress.stop()


def _lost_reason(error: BaseException) -> str:
    """Why a batch was lost; for one whose workers all died, which worker died last."""
    if not isinstance(error, distributed.KilledWorker):
        return _reason(error)
    worker = getattr(error, "last_worker", None)
    address = getattr(worker, "address", worker)
    name = getattr(worker, "name", None)
    shown = "%s (name %s)" % (address, name) if name is not None and name != address else address
    return (
        "KilledWorker: the worker %s died while running the batch, as did each of the %d "
        "workers it was given to before (its process was killed, ran out of memory or was cut "
        "off from the scheduler; its log says which)"
        % (shown, getattr(error, "allowed_failures", 0))
    )


def _remove_all(lost_targets: Dict[str, List[str]], options: Optional[Dict[str, Any]]) -> int:
    return sum(
        len(remove_temporaries(targets, tag, options)) for tag, targets in lost_targets.items()
    )


def to_records(outcomes: Iterable[Outcome]) -> List[Dict[str, Any]]:
    """The outcomes as a list of dicts (input, output, code, size, seconds, ok, reason); the
    code as its name where it is a known Result, "LOST" for a Lost one; the reason of a
    Failed or Lost one (None for the others)."""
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
