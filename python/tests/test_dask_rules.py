"""The rules of converting many files, tests/batch-rules.json, run against vintrel.dask on a
local cluster of two worker processes: over plain paths (dask-path), file:// URLs (dask-file),
memory:// URLs through the client, whose memory the workers do not see (dask-memory), and the
HTTP store of cluster/storage.py on the loopback (dask-http). Each case's tree is made in the
store of its kind; paths become URLs by quoting every name, and the URLs of outcomes become
paths again by unquoting them."""

import errno
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from urllib.parse import quote, unquote

import cloudpickle
import pytest

import vintrel
from conftest import ROOT
from vintrel._library import quote as tool_quote

distributed = pytest.importorskip(
    "distributed", reason="no dask distributed (Debian: python3-distributed)"
)
import vintrel.dask  # noqa: E402  (needs distributed)

RULES = json.loads((ROOT / "tests" / "batch-rules.json").read_text(encoding="utf-8"))
KINDS = ("dask-path", "dask-file", "dask-memory", "dask-http")
MARKER = ".vintrel-tmp."


def parameters():
    for case in RULES["cases"]:
        if "tool" in case:  # a report or a list of inputs: the tool's alone
            continue
        for kind in KINDS:
            reason = case.get("skip", {}).get(kind)
            marks = [pytest.mark.skip(reason=reason)] if reason else []
            yield pytest.param(kind, case, id="%s: %s" % (kind, case["name"]), marks=marks)


def document(name):
    text = RULES["documents"][name]
    text = text.replace("@big@", "abc " * 50000).replace("@large@", "abc " * (8 << 20))
    return text.encode()


def host_name():
    return re.sub(rb"[^A-Za-z0-9_.-]", b"_", socket.gethostname().encode()).decode()


def ended_process():
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


# Each kind's store: where the case's tree is made, how a path is given and read back.


class Local:
    """A folder of the local file system; paths given as they are (dask-path) or as file://
    URLs (dask-file)."""

    def __init__(self, folder, url=False):
        self.folder, self.url = folder, url
        folder.mkdir(parents=True)

    def given(self, path, folder=False):
        absolute = os.path.join(str(self.folder), *path.split("/"))
        return "file://" + quote(os.fsencode(absolute), safe="/") if self.url else absolute

    def named(self, path):
        """How the messages of refusals name a path: as a local path, also from a URL."""
        return os.path.join(str(self.folder), *path.split("/"))

    def back(self, given):
        if given.startswith("file://"):
            given = unquote(given[len("file://") :])
        return os.path.relpath(given, self.folder).replace(os.sep, "/")

    def real(self, path):
        return self.folder.joinpath(*path.split("/"))

    def write(self, path, data):
        self.real(path).parent.mkdir(parents=True, exist_ok=True)
        self.real(path).write_bytes(data)

    def mkdir(self, path):
        self.real(path).mkdir(parents=True, exist_ok=True)

    def read(self, path):
        real = self.real(path)
        return real.read_bytes() if real.is_file() else None

    def exists(self, path):
        return os.path.lexists(self.real(path))

    def mtime(self, path):
        return os.stat(self.real(path)).st_mtime

    def set_mtime(self, path, seconds):
        os.utime(self.real(path), (seconds, seconds))

    def remove(self, path):
        self.real(path).unlink()

    def snapshot(self):
        """Every name under the folder, with the bytes of the files and the targets of links."""
        found = {}
        for top, folders, names in os.walk(self.folder):
            for name in folders + names:
                path = os.path.join(top, name)
                key = os.path.relpath(path, self.folder)
                if os.path.islink(path):
                    found[key] = ("link", os.readlink(path))
                else:
                    found[key] = None if os.path.isdir(path) else Path(path).read_bytes()
        return found


class Http(Local):
    """A folder of the HTTP store, whose files the test sees on disk."""

    def __init__(self, folder, url):
        super().__init__(folder)
        self.base = url

    def given(self, path, folder=False):
        return self.base + "/" + quote(path, safe="/") + ("/" if folder else "")

    def named(self, path):
        return self.given(path)

    def back(self, given):
        assert given.startswith(self.base + "/"), given
        return unquote(given[len(self.base) + 1 :]).rstrip("/")


class Memory:
    """A folder of fsspec's memory file system, reached through the client alone."""

    def __init__(self, root):
        import fsspec

        self.fs = fsspec.filesystem("memory")
        self.root = root

    def key(self, path):
        return self.root + "/" + path

    def given(self, path, folder=False):
        return "memory:/" + quote(self.key(path), safe="/")

    def named(self, path):
        return self.given(path)

    def back(self, given):
        assert given.startswith("memory:/" + quote(self.root, safe="/") + "/"), given
        return unquote(given[len("memory:/") :])[len(self.root) + 1 :]

    def write(self, path, data):
        self.fs.pipe(self.key(path), data)

    def mkdir(self, path):
        self.fs.makedirs(self.key(path), exist_ok=True)

    def read(self, path):
        return self.fs.cat(self.key(path)) if self.fs.isfile(self.key(path)) else None

    def exists(self, path):
        return self.fs.exists(self.key(path))

    def mtime(self, path):
        from datetime import timezone

        return self.fs.modified(self.key(path)).replace(tzinfo=timezone.utc).timestamp()

    def set_mtime(self, path, seconds):
        from datetime import datetime, timezone

        when = datetime.fromtimestamp(seconds, timezone.utc).replace(tzinfo=None)
        self.fs.store[self.key(path)].modified = when

    def remove(self, path):
        self.fs.rm(self.key(path))

    def snapshot(self):
        found = {p[len(self.root) + 1 :]: self.fs.cat(p) for p in self.fs.find(self.root)}
        found.update({p[len(self.root) + 1 :]: None for p in self.fs.pseudo_dirs
                      if p.startswith(self.root + "/")})  # fmt: skip
        return found

    def close(self):
        self.fs.rm(self.root, recursive=True)


# The functions that run on the workers travel by value: the workers cannot import this file.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture
def store(request, tmp_path, tmp_path_factory):
    kind = request.node.callspec.params["kind"]
    if kind == "dask-memory":
        pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
        memory = Memory("/rules-" + tmp_path.name)
        yield memory
        memory.close()
    elif kind == "dask-http":
        root, url = request.getfixturevalue("http_store")
        yield Http(root / tmp_path.name, url + "/" + tmp_path.name)
    else:
        yield Local(tmp_path / "case", url=kind == "dask-file")


def build(case, store):
    """The case's tree in the store; the names {host}, {dead} and {live} of its planted
    temporaries made real."""
    names = {"{host}": host_name(), "{dead}": str(ended_process()), "{live}": str(os.getpid())}

    def real(name):
        for key, value in names.items():
            name = name.replace(key, value)
        return name

    for path, name in case.get("files", {}).items():
        if path.endswith("/"):
            store.mkdir(path.rstrip("/"))
        else:
            store.write(path, document(name))
    for path, target in case.get("links", {}).items():
        store.real(path).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, store.real(path))
    for path, target in case.get("hardlinks", {}).items():
        store.real(path).parent.mkdir(parents=True, exist_ok=True)
        os.link(store.real(target), store.real(path))
    for path, age in case.get("existing", {}).items():
        store.write(path, b"old output")
        source = dict((o, i) for i, o in case["plan"])[path]
        store.set_mtime(path, store.mtime(source) + (10 if age == "fresh" else -10))
    for path, what in case.get("stale", {}).items():
        store.write(real(path), b"old temporary")
    for path, mode in case.get("modes", {}).items():
        os.chmod(store.real(path.rstrip("/")), int(mode, 8))
    return real


def is_folder(case, path):
    files = case.get("files", {})
    return path + "/" in files or any(name.startswith(path + "/") for name in files)


def run(client, case, kind, store, skip_existing=False):
    inputs = [store.given(path, is_folder(case, path)) for path in case["inputs"]]
    output = store.given(case.get("output", "out"), True)
    # One task, which converts its files one after another, as one worker does.
    options = {"suffix": case.get("suffix", ".txt"), "skip_existing": skip_existing}
    if kind == "dask-memory":
        options["transfer"] = "client"
    return vintrel.dask.convert_on_cluster(client, inputs, output, **options)


def limit_writes(client, kind, store, limit, monkeypatch):
    """Writes of files past limit bytes fail: on the workers, as RLIMIT_FSIZE makes them fail
    (the library's writes of local outputs); in the store for the others."""
    if kind in ("dask-path", "dask-file"):

        def set_limit(limit):
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

        client.run(set_limit, limit)
        return lambda: client.run(set_limit, resource.RLIM_INFINITY)
    if kind == "dask-http":
        marker = store.folder.parent / ".uploads" / "write-limit"
        marker.write_text(str(limit))
        return marker.unlink
    import fsspec.implementations.memory as memory

    pipe_file = memory.MemoryFileSystem.pipe_file

    def limited(self, path, value, **kwargs):
        if len(value) > limit:
            raise OSError(errno.EFBIG, os.strerror(errno.EFBIG), path)
        return pipe_file(self, path, value, **kwargs)

    monkeypatch.setattr(memory.MemoryFileSystem, "pipe_file", limited)
    return monkeypatch.undo


# What happens while an input converts: set up where the conversion is (on a worker, or in
# the client for dask-memory), by wrapping a function of vintrel._storage there.


def wait_for(condition, what, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.02)


def _on_worker_during(function_name, match, action, marker):
    """Run on a worker: wraps vintrel._storage.<function_name> so that the call whose first
    argument names match first does action (after the call for "replace", before it for
    "interrupt": then it marks that it was entered and waits for its task to be cancelled)."""
    import distributed.worker as worker_module

    from vintrel import _storage

    real = getattr(_storage, function_name)
    done = []

    def wrapped(first, *args, **kwargs):
        if done or match not in os.fsdecode(first):
            return real(first, *args, **kwargs)
        done.append(True)
        if action[0] == "interrupt":
            worker, key = worker_module.get_worker(), worker_module.thread_state.key
            Path(marker).touch()
            wait_for(lambda: getattr(worker.state.tasks.get(key), "state", None) == "cancelled",
                     "the task to be cancelled")  # fmt: skip
            return real(first, *args, **kwargs)
        if function_name == "store_output":  # converted in memory, not stored yet
            replace(*action[1:])
            return real(first, *args, **kwargs)
        result = real(first, *args, **kwargs)  # the library has read the input
        replace(*action[1:])
        return result

    wrapped.original = real
    setattr(_storage, function_name, wrapped)


def unwrap():
    """Run where functions of vintrel._storage were wrapped: puts them back."""
    from vintrel import _storage

    for name in ("call", "store_output"):
        function = getattr(_storage, name)
        setattr(_storage, name, getattr(function, "original", function))


def replace(path, data, was):
    """Moves a new file holding data over path, dated 10 s before was."""
    new = path + ".new"
    with open(new, "wb") as file:
        file.write(data)
    os.utime(new, (was - 10, was - 10))
    os.replace(new, path)


def during(client, case, kind, store, tmp_path, monkeypatch):
    """Arranges the case's event while its input converts; returns a function to call once the
    run has started (in another thread) or None, and the exception the run is to raise."""
    event = case.get("during")
    if not event:
        return None, None
    source = event["input"]
    output = dict(case["plan"])[source]
    if "replace" in event:
        data = document(event["replace"])
        if kind == "dask-memory":
            real = vintrel._storage.store_output

            def stored(target, *args, **kwargs):
                if target == store.given(output) and not stored.done:
                    stored.done = True
                    was = store.mtime(source)
                    store.write(source, data)
                    store.set_mtime(source, was - 10)
                return real(target, *args, **kwargs)

            stored.done = False
            monkeypatch.setattr(vintrel._storage, "store_output", stored)
            return None, None
        real_path = str(store.real(source))
        action = ("replace", real_path, data, os.stat(real_path).st_mtime)
        name, match = ("call", real_path) if kind != "dask-http" else (
            "store_output", store.given(output))  # fmt: skip
        client.run(_on_worker_during, name, match, action, "")
        return None, None
    # An interrupt, where the conversion has been entered.
    if kind == "dask-memory":
        real = vintrel._storage.store_output

        def interrupted(target, *args, **kwargs):
            if target == store.given(output):
                os.kill(os.getpid(), signal.SIGINT)
            return real(target, *args, **kwargs)

        monkeypatch.setattr(vintrel._storage, "store_output", interrupted)
        return None, KeyboardInterrupt
    marker = tmp_path / "entered"
    name, match = ("call", str(store.real(source))) if kind != "dask-http" else (
        "store_output", store.given(output))  # fmt: skip
    client.run(_on_worker_during, name, match, ("interrupt",), str(marker))

    def interrupt():
        wait_for(marker.exists, "the conversion of %s to be entered" % source)
        os.kill(os.getpid(), signal.SIGINT)

    return interrupt, KeyboardInterrupt


QUOTED = re.compile(r"'((?:[^'\\]|\\.)*)'")


def check_refused(case, store, error, before):
    assert store.snapshot() == before, "something was written before the refusal"
    message = str(error)
    expected = "\n".join(case["refused"])
    if message != expected:  # words of its own: every path of the lines named
        for path in QUOTED.findall(expected):
            named = store.named(path)
            assert tool_quote(named) in message, "%s is not named in: %s" % (named, message)


def check_outcomes(case, store, outcomes):
    by_output = {store.back(o.output): o for o in outcomes or []}
    source_of = dict((o, i) for i, o in case["plan"])
    for output, (code, left) in case.get("outcomes", {}).items():
        if code is None:
            assert output not in by_output, "%s was converted, not skipped" % output
            assert store.read(output) == b"old output"
            continue
        if outcomes is not None:
            assert by_output[output].code == code, output
        data, source = store.read(output), source_of[output]
        if left == "absent" or (left == "whole-or-absent" and data is None):
            assert data is None, "%s is there" % output
            continue
        assert data is not None, "%s is not there" % output
        markup = vintrel.convert_bytes(store.read(source), check=False).output
        if left == "current":
            assert data == markup or store.mtime(output) < store.mtime(source), output
            continue
        assert data == markup, "%s does not hold its input's markup" % output
        if left == "older":
            assert store.mtime(output) <= store.mtime(source) - 0.5, "%s is not older" % output
        else:
            assert store.mtime(output) >= store.mtime(source), "%s is older" % output


def temporaries(snapshot):
    return sorted(path for path in snapshot if MARKER in path.rsplit("/", 1)[-1])


@pytest.mark.parametrize("kind, case", parameters())
def test_the_rules(client, kind, case, store, monkeypatch, tmp_path):
    if case.get("modes") and os.geteuid() == 0:
        pytest.skip("root is not bound by the permissions of a folder")
    real = build(case, store)
    before = store.snapshot()
    undo = None
    if case.get("write_limit"):
        undo = limit_writes(client, kind, store, case["write_limit"], monkeypatch)
    try:
        if "refused" in case:
            with pytest.raises((ValueError, vintrel.FolderError)) as refusal:
                run(client, case, kind, store)
            check_refused(case, store, refusal.value, before)
            return
        event, raised = during(client, case, kind, store, tmp_path, monkeypatch)
        if event is not None:
            threading.Thread(target=event, daemon=True).start()
        if raised is not None:
            with pytest.raises(raised):
                run(client, case, kind, store)
            outcomes = None
        else:
            outcomes = run(client, case, kind, store, case.get("skip_existing", False))
    finally:
        if undo is not None:
            undo()
        client.run(unwrap)
        unwrap()
    if outcomes is not None:  # none when interrupted: then only what is left counts
        skipped = {o for o, (code, _) in case.get("outcomes", {}).items() if code is None}
        plan = [pair for pair in case["plan"] if pair[1] not in skipped]
        assert [[store.back(o.input), store.back(o.output)] for o in outcomes] == plan
    check_outcomes(case, store, outcomes)
    for path in case.get("absent", []):
        assert not store.exists(path), "%s is there" % path
    for path in case.get("unchanged", []):
        assert store.read(path) == before[path]
    after = store.snapshot()
    planted = sorted(real(path) for path in case.get("kept", []))
    for path in case.get("removed", []):
        assert real(path) not in after, "%s was not removed" % real(path)
    for path in planted:
        assert after.get(path) == b"old temporary", "%s was removed" % path
    assert temporaries(after) == [p for p in planted if MARKER in p], "temporaries left behind"

    resume = case.get("resume")
    if resume:
        for path in resume.get("touch", []):
            store.set_mtime(path, store.mtime(path) + 10)
        for path, name in resume.get("replace", {}).items():
            was = store.mtime(path)
            store.write(path, document(name))
            store.set_mtime(path, was + 10)
        for path in resume.get("remove", []):
            store.remove(path)
        again = run(client, case, kind, store, skip_existing=True)
        assert sorted(store.back(o.input) for o in again) == sorted(resume["again"])
