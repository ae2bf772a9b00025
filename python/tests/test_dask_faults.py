"""vintrel.dask when a worker dies in the middle of a task: the task's temporary files never
stay behind, and a task lost for good costs only its own files' outcomes.

The task to kill waits on a named pipe: its worker has made the temporary file and sits in
the library's read of the pipe, which the test holds open and never feeds; before the kill a
plain file takes the pipe's place, so that no later attempt, however many the scheduler
makes, can wait on it.
"""

import errno
import logging
import os
import pickle
import signal
import threading
import time
from pathlib import Path

import pytest

import vintrel
from conftest import HELLO, document, local_cluster
from vintrel import Result

distributed = pytest.importorskip(
    "distributed", reason="no dask distributed (Debian: python3-distributed)"
)
import vintrel.dask  # noqa: E402  (needs distributed)


def temporaries(folder):
    return sorted(
        name for _, _, names in os.walk(folder) for name in names if ".vintrel-tmp." in name
    )


def until(condition, what, seconds=60):
    """Waits, in steps of 20 ms, at most seconds for condition() to be true."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


@pytest.fixture
def cluster_of_two(request):
    """A fresh local cluster of two worker processes, with the scheduler's allowed failures
    per task set by the test's parameter (a task is given up after that many deaths)."""
    cluster, client = local_cluster(
        2, logging.CRITICAL, **{"distributed.scheduler.allowed-failures": request.param}
    )
    yield client
    client.close()
    cluster.close()


def inbox(tmp_path):
    """Ten documents, then the pipe: with batches of four, the pipe's batch is the last,
    holding two documents and then the pipe."""
    folder = tmp_path / "inbox"
    folder.mkdir()
    paths = []
    for number in range(10):
        paths.append(folder / ("doc%02d.rtf" % number))
        paths[-1].write_bytes(document(number) * 3)
    pipe = folder / "zz-pipe.rtf"
    os.mkfifo(pipe)
    return paths + [pipe], pipe


def opened_by_a_reader(pipe):
    """The writing end of the pipe once a reader has it open (the reader then waits in its
    read for what the writer sends), else None."""
    try:
        return os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        if error.errno != errno.ENXIO:
            raise
        return None


def kill_the_worker_reading_the_pipe(client, pipe, out):
    """Waits until a worker reads the pipe, the pipe's batch is the only task left and its
    temporary exists; puts a plain file holding HELLO in the pipe's place, so that every
    later attempt at the batch reads that and none waits on a pipe, then kills the reading
    task's worker. Returns the temporary's name."""
    writer = until(lambda: opened_by_a_reader(pipe), "a worker to open the pipe")
    try:
        # Made before the input is opened.
        first = [n for n in temporaries(out) if "zz-pipe" in n]
        assert len(first) == 1, first
        busy = until(
            lambda: [a for a, keys in client.processing().items() if keys]
            if sum(map(len, client.processing().values())) == 1 else None,
            "the other tasks to finish",
        )  # fmt: skip
        plain = pipe.parent.parent / "plain"
        plain.write_bytes(HELLO)
        os.replace(plain, pipe)
        os.kill(client.run(os.getpid)[busy[0]], signal.SIGKILL)
    finally:
        os.close(writer)
    return first[0]


def in_background(function, *args, **kwargs):
    box = {}

    def run():
        try:
            box["value"] = function(*args, **kwargs)
        except BaseException as error:  # handed to the test
            box["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()

    def result(seconds=120):
        thread.join(seconds)
        assert not thread.is_alive(), "the conversion did not return"
        if "error" in box:
            raise box["error"]
        return box["value"]

    return result


@pytest.mark.parametrize("cluster_of_two", [3], indirect=True)
def test_a_task_retried_after_its_worker_died_leaves_no_temporary(tmp_path, cluster_of_two):
    client = cluster_of_two
    inputs, pipe = inbox(tmp_path)
    out = tmp_path / "out"
    result = in_background(
        vintrel.dask.convert_on_cluster, client, inputs, out, batch_size=4
    )
    first = kill_the_worker_reading_the_pipe(client, pipe, out)
    # The next attempt removes the dead one's temporary; every attempt converts HELLO.
    outcomes = result()

    assert [o.input for o in outcomes] == [str(p) for p in inputs]
    assert all(type(o) is vintrel.Outcome for o in outcomes)
    reference = tmp_path / "reference.rtf"
    reference.write_bytes(HELLO)
    single = tmp_path / "single.txt"
    for outcome, path in zip(outcomes, inputs[:-1] + [reference]):
        single.unlink(missing_ok=True)
        assert outcome.code == vintrel.convert(path, single, check=False)
        assert Path(outcome.output).read_bytes() == single.read_bytes()
    assert outcomes[-1].code == Result.OK
    assert first not in temporaries(out) and temporaries(out) == []


@pytest.mark.parametrize("cluster_of_two", [0], indirect=True)
@pytest.mark.parametrize("lost", ["report", "raise"])
def test_a_task_lost_for_good_costs_only_its_own_files(tmp_path, cluster_of_two, lost):
    client = cluster_of_two
    inputs, pipe = inbox(tmp_path)
    out = tmp_path / "out"
    result = in_background(
        vintrel.dask.convert_on_cluster, client, inputs, out, batch_size=4, lost=lost
    )
    kill_the_worker_reading_the_pipe(client, pipe, out)
    if lost == "raise":
        with pytest.raises(distributed.KilledWorker):
            result()
        assert temporaries(out) == []
        return
    outcomes = result()

    assert [o.input for o in outcomes] == [str(p) for p in inputs]
    done, gone = outcomes[:8], outcomes[8:]
    single = tmp_path / "single.txt"
    for outcome in done:
        single.unlink(missing_ok=True)
        assert outcome.code == vintrel.convert(outcome.input, single, check=False)
        assert Path(outcome.output).read_bytes() == single.read_bytes()
    assert all(type(o) is vintrel.dask.Lost and not o.ok and o.size is None for o in gone)
    assert all(o.code == vintrel.dask.LOST and "KilledWorker" in o.reason for o in gone)
    assert vintrel.dask.to_records(gone)[0]["code"] == "LOST"
    assert repr(pickle.loads(pickle.dumps(gone[0]))) == repr(gone[0])  # reason included
    assert temporaries(out) == []

    # Run again, skipping what is done: the pipe's output is missing (the documents before it
    # in its batch were written before the worker died), and now it is a plain file; the
    # outputs of faults, dated before their inputs, are converted again.
    again = vintrel.dask.convert_on_cluster(client, inputs, out, batch_size=4,
                                            skip_existing=True)  # fmt: skip
    single = tmp_path / "single.txt"
    codes = [(str(p), vintrel.convert(p, single, check=False)) for p in inputs[:-1]]
    faults = [(path, code) for path, code in codes if code != Result.OK]
    assert len(faults) == 7  # three in four documents
    assert [(o.input, o.code) for o in again] == faults + [(str(pipe), Result.OK)]
    assert sorted(p.name for p in out.iterdir()) == sorted(p.stem + ".txt" for p in inputs)
