"""vintrel.dask as Dask users use it: futures that Dask's own wait, as_completed, progress and
gather take, a bag under every scheduler, retries, a time limit, the store's own words in an
outcome, memory:// refused where the workers cannot see it, and futures released as they
finish. The faults are made by events (a worker killed while its task reads a named pipe, a
store that refuses PUT), never by waiting a length of time."""

import http.server
import logging
import os
import threading
from functools import partial
from pathlib import Path

import pytest

import vintrel
import conftest
from conftest import HELLO, document
from vintrel import Result

distributed = pytest.importorskip(
    "distributed", reason="no dask distributed (Debian: python3-distributed)"
)
import dask  # noqa: E402
import dask.bag  # noqa: E402
import vintrel.dask  # noqa: E402  (needs distributed)
from distributed.diagnostics.plugin import SchedulerPlugin  # noqa: E402
from test_dask_faults import in_background, inbox, opened_by_a_reader, temporaries, until  # noqa: E402,E501


def feed(pipe, data):
    """Writes data into the pipe once a reader has it open, after putting a plain file of
    data in the pipe's place (a conversion that sees its input changed reads it again)."""
    writer = until(lambda: opened_by_a_reader(pipe), "a reader of the pipe")
    plain = pipe.parent.parent / "plain"
    plain.write_bytes(data)
    os.replace(plain, pipe)
    os.set_blocking(writer, True)
    with os.fdopen(writer, "wb") as file:
        file.write(data)


CLUSTER_LOGS = logging.CRITICAL  # the client fixture's cluster: its workers are killed


def local_cluster(**config):
    return conftest.local_cluster(2, logging.CRITICAL, **config)


def tree_of(root, count):
    for number in range(count):
        path = root / ("part%d" % (number % 3)) / ("doc%03d.rtf" % number)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(document(number) * (1 + number % 5))
    return root


def assert_as_convert_many(outcomes, tree, out, reference):
    """The outcomes are those convert_many gives into reference: same plan, codes, sizes,
    bytes."""
    expected = vintrel.convert_many([tree], reference)
    assert [(o.input, o.output) for o in outcomes] == vintrel.plan([tree], out)
    assert [(o.code, o.size) for o in outcomes] == [(e.code, e.size) for e in expected]
    for outcome, single in zip(outcomes, expected):
        if single.size is not None:
            assert Path(outcome.output).read_bytes() == Path(single.output).read_bytes()
    assert temporaries(out) == []


def test_the_futures_of_submit_work_with_dask(tmp_path, client, capsys):
    tree = tree_of(tmp_path / "in", 50)
    out = tmp_path / "out"

    futures = vintrel.dask.submit(client, [tree], out, batch_size=7)

    assert len(futures) == 8 and all(isinstance(f, distributed.Future) for f in futures)
    distributed.progress(futures, notebook=False)  # Dask's bar, blocking until all are done
    assert "100% Completed" in capsys.readouterr().out
    done, not_done = distributed.wait(futures)
    assert len(done) == 8 and not not_done
    finished = {f.key: f.result() for f in distributed.as_completed(futures)}
    assert [finished[f.key] for f in futures] == client.gather(futures)
    assert_as_convert_many([o for batch in client.gather(futures) for o in batch], tree, out,
                           tmp_path / "reference")  # fmt: skip
    # The blocking form is the same, with a progress bar drawn by Dask's on request.
    again = vintrel.dask.convert_on_cluster(client, [tree], tmp_path / "again", batch_size=7,
                                            progress=True)  # fmt: skip
    assert "100% Completed" in capsys.readouterr().out
    assert [(o.code, o.size) for o in again] == [(o.code, o.size) for batch in
                                                 client.gather(futures) for o in batch]  # fmt: skip


@pytest.mark.parametrize("scheduler", ["synchronous", "threads", "processes", "distributed"])
def test_a_bag_of_outcomes_under_every_scheduler(tmp_path, client, scheduler):
    tree = tree_of(tmp_path / "in", 30)
    out = tmp_path / "out"

    bag = vintrel.dask.to_bag([tree], out, batch_size=4)

    assert isinstance(bag, dask.bag.Bag) and bag.npartitions == 8
    assert not out.exists()  # planned, not converted
    get = client.get if scheduler == "distributed" else scheduler
    failed = bag.filter(lambda o: not o.ok).count()  # a part of a larger graph
    outcomes, count = dask.compute(bag, failed, scheduler=get)
    assert count == sum(not o.ok for o in outcomes) > 0
    assert_as_convert_many(outcomes, tree, out, tmp_path / "reference")


def test_refused_at_once(tmp_path, client):
    """Before any task exists: what the workers cannot reach, options out of range, and the
    batch rules of convert_many (colliding outputs)."""
    fsspec = pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
    fsspec.filesystem("memory").pipe("/vintrel-refused/in/a.rtf", HELLO)
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "x.rtf").write_bytes(HELLO)
    (tmp_path / "a" / "X.RTF").write_bytes(HELLO)
    (tmp_path / "b").mkdir()
    (tmp_path / "b" / "y.rtf").write_bytes(HELLO)
    memory = ["memory://vintrel-refused/in"]
    submit, cluster = partial(vintrel.dask.submit, client), partial(
        vintrel.dask.convert_on_cluster, client
    )
    cases = [
        (submit, memory, "memory://vintrel-refused/out", {}, "transfer='client'"),
        (cluster, memory, str(tmp_path / "out"), {}, "transfer='client'"),
        (cluster, [tmp_path / "b"], "memory://vintrel-refused/out", {}, "transfer='client'"),
        (submit, [tmp_path / "a"], tmp_path / "out", {"transfer": "client"}, "'workers'"),
        (vintrel.dask.to_bag, [tmp_path / "a"], tmp_path / "out", {}, "both"),
        (cluster, [tmp_path / "a"], tmp_path / "out", {"retries": -1}, "retries"),
        (submit, [tmp_path / "a"], tmp_path / "out", {"timeout": 0}, "timeout"),
    ]
    for function, inputs, output, options, message in cases:
        with pytest.raises(ValueError, match=message):
            function(inputs, output, **options)
    assert not (tmp_path / "out").exists()
    assert fsspec.filesystem("memory").find("/vintrel-refused") == ["/vintrel-refused/in/a.rtf"]
    # A bag of memory:// files computed in other processes says why instead of failing each.
    bag = vintrel.dask.to_bag(memory, "memory://vintrel-refused/out")
    with pytest.raises(RuntimeError, match="memory://"):
        bag.compute(scheduler="processes")
    [outcome] = bag.compute(scheduler="threads")
    assert outcome.ok and fsspec.filesystem("memory").cat(outcome.output).endswith(b"!\n")
    fsspec.filesystem("memory").rm("/vintrel-refused", recursive=True)


class _ReadOnlyHandler(http.server.SimpleHTTPRequestHandler):
    """Serves a folder and refuses PUT with 501, as a plain file server does, after reading
    the body (a server that closes while the client still sends makes it a broken pipe)."""

    def do_PUT(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                self.rfile.read(size + 2)
                if not size:
                    break
        else:
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_error(501, "Unsupported method ('PUT')")

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def read_only_store(tmp_path_factory):
    root = tmp_path_factory.mktemp("read-only")
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), partial(_ReadOnlyHandler, directory=str(root))
    )
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield root, "http://127.0.0.1:%d/" % server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("transfer", ["workers", "client"])
def test_a_store_that_refuses_writes_is_named_in_the_reason(tmp_path, client, read_only_store,
                                                           transfer):  # fmt: skip
    pytest.importorskip("aiohttp", reason="no aiohttp (Debian: python3-aiohttp)")
    pytest.importorskip("requests", reason="no requests (Debian: python3-requests)")
    root, url = read_only_store
    tree = tree_of(root / ("in-" + transfer), 6)
    outcomes = vintrel.dask.convert_on_cluster(
        client, [url + tree.name + "/", url + "missing.rtf"], url + "out/", transfer=transfer,
        batch_size=4,
    )  # fmt: skip
    missing = outcomes.pop()
    assert missing.code == Result.INPUT_OPEN_FAILED
    assert len(outcomes) == 6 and all(o.code == Result.OUTPUT_WRITE_FAILED for o in outcomes)
    assert all(type(o) is vintrel.dask.Failed and "501" in o.reason for o in outcomes), outcomes
    assert vintrel.dask.to_records(outcomes)[0]["reason"] == outcomes[0].reason
    assert not (root / "out").exists()


class _FaultyHandler(http.server.SimpleHTTPRequestHandler):
    """Serves a folder and takes whole uploads by PUT (received apart, then renamed), counting
    the requests for each path; a file whose name says so fails its reads: "err500" with 500,
    "busy" with 503 as a throttled store answers, "cut" with its body cut short; "nolength"
    is sent whole, but without the length that its HEAD gives, as a body sent in chunks;
    "nohead" is refused HEAD (405), as by a store that does not answer it."""

    counts = None  # {(method, path): number}, set by the fixture
    lock = threading.Lock()

    def count(self):
        with self.lock:
            key = (self.command, self.path)
            self.counts[key] = self.counts.get(key, 0) + 1

    def do_HEAD(self):
        self.count()
        if "nohead" in self.path.rsplit("/", 1)[-1]:
            return self.send_error(405)
        super().do_HEAD()

    def do_GET(self):
        self.count()
        name = self.path.rsplit("/", 1)[-1]
        if "err500" in name or "busy" in name:
            return self.send_error(500 if "err500" in name else 503)
        if "cut" in name or "nolength" in name:
            path = Path(self.translate_path(self.path))
            data = path.read_bytes()
            self.send_response(200)
            self.send_header("Last-Modified", self.date_time_string(int(path.stat().st_mtime)))
            if "cut" in name:
                self.send_header("Content-Length", str(len(data)))
                data = data[: len(data) // 2]
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        super().do_GET()

    def do_PUT(self):
        self.count()
        path = Path(self.translate_path(self.path))
        size = int(self.headers.get("Content-Length", 0))
        data = b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                length = int(self.rfile.readline().split(b";")[0], 16)
                data += self.rfile.read(length + 2)[:length]
                if not length:
                    break
        else:
            data = self.rfile.read(size)
        path.parent.mkdir(parents=True, exist_ok=True)
        upload = path.parent / (".upload-" + path.name)
        upload.write_bytes(data)
        os.replace(upload, path)
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture
def faulty_store(tmp_path):
    pytest.importorskip("aiohttp", reason="no aiohttp (Debian: python3-aiohttp)")
    pytest.importorskip("requests", reason="no requests (Debian: python3-requests)")
    root = tmp_path / "store"
    root.mkdir()
    counts = {}
    handler = type("Handler", (_FaultyHandler,), {"counts": counts})
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), partial(handler, directory=str(root))
    )
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield root, "http://127.0.0.1:%d/" % server.server_address[1], counts
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("transfer", ["workers", "client"])
def test_a_failing_store_costs_only_its_files_and_each_file_costs_its_requests(
    tmp_path, client, faulty_store, transfer
):
    """Reads answered with 500, 503 or a body cut short fail those files alone (code 11, the
    store's words in the reason, no output); every other output is whole. Each file that
    converts costs the store one GET, one HEAD after its output is stored (did the input
    change meanwhile?) and, into the store, one PUT; where the store refuses that HEAD, the
    version read stands."""
    root, url, counts = faulty_store
    tree = tree_of(root / "in", 12)
    for name in ("err500", "busy", "cut", "nolength", "nohead"):
        (tree / "part0" / (name + ".rtf")).write_bytes(document(8) * 40)
    reference = tmp_path / "reference"
    expected = {Path(o.input).relative_to(tree).as_posix(): o
                for o in vintrel.convert_many([tree], reference)}  # fmt: skip
    into = url + "out/" if transfer == "client" else (tmp_path / "out").as_uri()
    out = root / "out" if transfer == "client" else tmp_path / "out"

    outcomes = vintrel.dask.convert_on_cluster(client, [url + "in/"], into, batch_size=5,
                                               transfer=transfer)  # fmt: skip

    assert len(outcomes) == 17
    for outcome in outcomes:
        relative = outcome.input[len(url + "in/") :]
        name = relative.rsplit("/", 1)[-1]
        output = out / (relative[: -len(".rtf")] + ".txt")
        if name[:-4] in ("err500", "busy", "cut"):
            assert outcome.code == Result.INPUT_READ_FAILED, outcome
            words = {"err500": "500", "busy": "503", "cut": "payload"}[name[:-4]]
            assert type(outcome) is vintrel.dask.Failed and words in outcome.reason, outcome
            assert not output.exists()
            continue
        assert (outcome.code, outcome.size) == (expected[relative].code, expected[relative].size)
        assert output.read_bytes() == Path(expected[relative].output).read_bytes()
        path = "/in/" + relative
        asked = {m: counts.get((m, path), 0) for m in ("GET", "HEAD")}
        if outcome.code == Result.OK:  # a fault's output is dated by a HEAD before it too
            assert asked == {"GET": 1, "HEAD": 1}, (relative, asked)
        if transfer == "client":
            assert counts[("PUT", "/out/" + relative[: -len(".rtf")] + ".txt")] == 1
    assert temporaries(out) == []


def test_an_input_replaced_while_the_client_writes_is_converted_again(
    tmp_path, client, faulty_store, monkeypatch
):
    """transfer="client" between http stores: an input replaced after it was read, while the
    outputs of its batch are written, is read and converted again."""
    root, url, _ = faulty_store
    tree = tree_of(root / "in", 6)
    victim = tree / "part1" / "doc004.rtf"
    replacement = document(99) * 7
    real = vintrel._storage._http_puts

    def replacing(fs, data):
        if any(target.endswith("/doc004.txt") for target in data) and not replacing.done:
            replacing.done = True
            was = victim.stat().st_mtime
            victim.with_suffix(".new").write_bytes(replacement)
            os.utime(victim.with_suffix(".new"), (was - 10, was - 10))
            os.replace(victim.with_suffix(".new"), victim)
        return real(fs, data)

    replacing.done = False
    monkeypatch.setattr(vintrel._storage, "_http_puts", replacing)
    outcomes = vintrel.dask.convert_on_cluster(client, [url + "in/"], url + "out/", batch_size=3,
                                               transfer="client")  # fmt: skip

    assert replacing.done
    markup = vintrel.convert_bytes(replacement, check=False)
    [again] = [o for o in outcomes if o.input.endswith("/doc004.rtf")]
    assert (again.code, again.size) == (markup.code, len(markup.output))
    assert (root / "out" / "part1" / "doc004.txt").read_bytes() == markup.output


# A worker killed while its task reads a named pipe (the pipe's batch is the last of three).


def kill_the_worker_reading(client, out, pipe):
    """Waits until a worker reads the pipe and its batch is the only task left; puts a plain
    file in the pipe's place, kills that worker; returns its address."""
    writer = until(lambda: opened_by_a_reader(pipe), "a worker to open the pipe")
    try:
        [address] = until(
            lambda: [a for a, keys in client.processing().items() if keys]
            if sum(map(len, client.processing().values())) == 1 else None,
            "the other tasks to finish",
        )  # fmt: skip
        plain = pipe.parent.parent / "plain"  # what every later attempt reads
        plain.write_bytes(HELLO)
        os.replace(plain, pipe)
        os.kill(client.run(os.getpid)[address], 9)
    finally:
        os.close(writer)
    return address


@pytest.mark.parametrize("retries", [0, 1])
def test_retries_after_a_worker_died_and_the_reason_names_it(tmp_path, retries):
    """With allowed-failures 0 the scheduler gives the batch up at the first death: retries=1
    submits it again; without, its files are Lost, and the reason names the dead worker."""
    cluster, client = local_cluster(**{"distributed.scheduler.allowed-failures": 0})
    try:
        inputs, pipe = inbox(tmp_path)
        out = tmp_path / "out"
        result = in_background(vintrel.dask.convert_on_cluster, client, inputs, out,
                               batch_size=4, retries=retries)  # fmt: skip
        address = kill_the_worker_reading(client, out, pipe)
        outcomes = result()
        assert [o.input for o in outcomes] == [str(p) for p in inputs]
        if retries:
            assert all(type(o) is vintrel.Outcome for o in outcomes)
            assert outcomes[-1].code == Result.OK
        else:
            gone = outcomes[8:]
            assert all(type(o) is vintrel.dask.Lost for o in gone)
            assert address in gone[0].reason and "died" in gone[0].reason
        assert temporaries(out) == []
    finally:
        client.close()
        cluster.close()


def test_retries_of_a_task_that_raised(tmp_path, client):
    """A batch's conversion that raises the first time any process tries it: retries=1
    runs it again (Dask's retries for futures, the task itself for a bag)."""
    tree = tree_of(tmp_path / "in", 3)
    marker = tmp_path / "raise once"
    client.run(_plant_a_fault, str(marker))
    _plant_a_fault(str(marker))
    try:
        marker.touch()
        with pytest.raises(OSError, match="planted"):
            client.gather(vintrel.dask.submit(client, [tree], tmp_path / "none"))
        marker.touch()
        futures = vintrel.dask.submit(client, [tree], tmp_path / "out", retries=1)
        assert [o.code for o in client.gather(futures)[0]] == [Result.OK, Result.UNCLOSED_GROUP,
                                                               Result.UNBALANCED_CLOSE]  # fmt: skip
        assert not marker.exists()
        marker.touch()
        bag = vintrel.dask.to_bag([tree], tmp_path / "bag", retries=1)
        assert [o.code for o in bag.compute(scheduler="synchronous")] == [
            o.code for o in client.gather(futures)[0]
        ]
        assert not marker.exists()
    finally:
        client.run(_remove_the_fault)
        _remove_the_fault()


_original_convert_pair = vintrel.dask.convert_pair


def _plant_a_fault(marker):
    """Makes the next conversion of a file raise in whichever process removes marker first."""

    def raising(*args, **kwargs):
        try:
            os.remove(marker)
        except FileNotFoundError:
            return _original_convert_pair(*args, **kwargs)
        raise OSError("planted fault")

    vintrel.dask.convert_pair = raising


def _remove_the_fault():
    vintrel.dask.convert_pair = _original_convert_pair


def test_a_time_limit(tmp_path, client):
    inputs, pipe = inbox(tmp_path)
    # The tasks of submit start after a limit this short: each file comes back Lost at once.
    outcomes = [o for batch in client.gather(vintrel.dask.submit(client, inputs[:5], tmp_path /
                "late", batch_size=2, timeout=1e-6)) for o in batch]  # fmt: skip
    assert len(outcomes) == 5 and all("time limit" in o.reason for o in outcomes)
    assert not (tmp_path / "late").exists()


def test_the_time_limit_of_the_blocking_call(tmp_path):
    """convert_on_cluster stops waiting for the task that reads the pipe when the time is up;
    a cluster of its own, whose worker may stay in that read."""
    cluster, client = local_cluster()
    inputs, pipe = inbox(tmp_path)
    try:
        outcomes = vintrel.dask.convert_on_cluster(client, [pipe], tmp_path / "out",
                                                   timeout=0.5)  # fmt: skip
        assert [(o.input, o.code) for o in outcomes] == [(str(pipe), vintrel.dask.LOST)]
        assert "TimeoutError" in outcomes[0].reason and "0.5 s" in outcomes[0].reason
    finally:
        client.close()
        cluster.close()


def _tasks(dask_scheduler):
    return list(dask_scheduler.tasks)


def test_finished_futures_are_released_while_others_run(tmp_path, client):
    inputs, pipe = inbox(tmp_path)
    out = tmp_path / "out"
    before = set(client.futures) | set(client.run_on_scheduler(_tasks))  # earlier tests' own
    result = in_background(vintrel.dask.convert_on_cluster, client, inputs, out, batch_size=4)
    until(lambda: [n for n in temporaries(out) if pipe.stem in n], "the pipe's temporary")
    # Only the pipe's batch is held: by the client and, with its result, on the cluster.
    until(lambda: len(set(client.futures) - before) == 1
          and len(set(client.run_on_scheduler(_tasks)) - before) == 1,
          "the finished batches' futures to be released")  # fmt: skip
    feed(pipe, HELLO)
    assert [o.code for o in result()][-1] == Result.OK


def test_the_client_transfer_keeps_a_window_of_batches(tmp_path):
    """transfer="client" with many small batches: at no time more than its window of tasks
    on the cluster (four per worker thread, at least sixteen)."""
    cluster, client = local_cluster()
    alive = set()
    most = []

    class Count(SchedulerPlugin):
        def transition(self, key, start, finish, *args, **kwargs):
            if "convert_documents" in key:
                (alive.discard if finish in ("forgotten", "released") else alive.add)(key)
                most.append(len(alive))

    try:
        cluster.scheduler.add_plugin(Count())
        tree = tree_of(tmp_path / "in", 60)
        outcomes = vintrel.dask.convert_on_cluster(client, [tree], tmp_path / "out",
                                                   batch_size=1, transfer="client")  # fmt: skip
        assert_as_convert_many(outcomes, tree, tmp_path / "out", tmp_path / "reference")
        assert 1 <= max(most) <= 16
    finally:
        client.close()
        cluster.close()


# A scheduler of its own process, killed while the pipe's batch runs.


class SeparateCluster:
    """A scheduler and two workers (without nannies), each a process of its own."""

    def __init__(self, folder):
        import subprocess
        import sys

        self.file = folder / "scheduler.json"
        self.file.unlink(missing_ok=True)
        quiet = ["--no-dashboard"]
        self.scheduler = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--scheduler-file", str(self.file)] + quiet,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )  # fmt: skip
        until(lambda: self.file.exists() and self.file.stat().st_size, "the scheduler's file")
        self.workers = [
            subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                 str(self.file), "--nthreads", "1", "--no-nanny"] + quiet,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            )
            for _ in range(2)
        ]  # fmt: skip
        self.client = distributed.Client(scheduler_file=str(self.file), timeout=60)
        self.client.wait_for_workers(2, timeout=120)

    def close(self):
        # The client first, while its scheduler may still answer; a client whose scheduler was
        # killed may spend its whole time limit trying to reach it again, which ends nothing.
        try:
            self.client.close(timeout=60)
        except TimeoutError:
            if self.scheduler.poll() is None:
                raise
        finally:
            for process in [self.scheduler] + self.workers:
                process.kill()
                process.wait()


def test_a_lost_scheduler_raises_with_what_came_back_and_a_new_one_finishes(tmp_path):
    inputs, pipe = inbox(tmp_path)
    out = tmp_path / "out"
    first = SeparateCluster(tmp_path)
    try:
        client = first.client
        result = in_background(vintrel.dask.convert_on_cluster, client, inputs, out,
                               batch_size=4)  # fmt: skip
        until(lambda: [n for n in temporaries(out) if pipe.stem in n], "the pipe's temporary")
        until(lambda: sum(map(len, client.processing().values())) == 1,
              "the other tasks to finish")  # fmt: skip
        until(lambda: len(client.futures) == 1, "their outcomes to be gathered")
        first.scheduler.kill()
        with pytest.raises(vintrel.dask.SchedulerLost) as raised:
            result()
    finally:
        first.close()
    lost = raised.value
    assert [o.input for o in lost.outcomes] == [str(p) for p in inputs[:8]]
    assert all(type(o) is vintrel.Outcome for o in lost.outcomes)
    assert [source for source, _ in lost.missing] == [str(p) for p in inputs[8:]]
    message = str(lost)
    assert "scheduler" in message and "lost" in message and "skip_existing=True" in message
    assert "8 of 11" in message
    # A new scheduler and workers; the run again converts only what is not there.
    os.remove(pipe)
    pipe.write_bytes(HELLO)
    second = SeparateCluster(tmp_path)
    try:
        again = vintrel.dask.convert_on_cluster(second.client, inputs, out, batch_size=4,
                                                skip_existing=True)  # fmt: skip
    finally:
        second.close()
    # What was not converted, and the outputs of faults (dated before their inputs).
    single = tmp_path / "single.txt"
    faults = [(str(p), vintrel.convert(p, single, check=False)) for p in inputs[:-1]]
    assert [(o.input, o.code) for o in again] == [f for f in faults if f[1] != Result.OK] + [
        (str(pipe), Result.OK)
    ]
    assert sorted(p.name for p in out.iterdir()) == sorted(p.stem + ".txt" for p in inputs)
