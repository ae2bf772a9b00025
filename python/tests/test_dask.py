"""vintrel.dask: a folder tree converted on a local cluster of two worker processes gives
what single conversions give, file for file and byte for byte."""

import os
import sys
import time
from pathlib import Path
from urllib.parse import unquote

import pytest

import vintrel
from conftest import HELLO, HELLO_MARKUP, document
from vintrel import Result

distributed = pytest.importorskip(
    "distributed", reason="no dask distributed (Debian: python3-distributed)"
)
import vintrel.dask  # noqa: E402  (needs distributed)
from vintrel._storage import MARKER  # noqa: E402


def test_a_folder_tree_on_two_worker_processes(tmp_path, client):
    tree = tmp_path / "inbox"
    for number in range(400):
        path = tree / ("part%d" % (number % 3)) / ("doc%03d.rtf" % number)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(document(number) * (1 + number % 7))
    missing = tmp_path / "missing.rtf"
    out = tmp_path / "out"

    outcomes = vintrel.dask.convert_on_cluster(
        client, [tree, missing], out, batch_size=25, threads=2
    )

    workers = client.run(os.getpid)
    assert len(set(workers.values())) == 2 and os.getpid() not in workers.values()
    assert [(o.input, o.output) for o in outcomes] == vintrel.plan([tree, missing], out)
    single = tmp_path / "single.txt"
    codes = set()
    for outcome in outcomes:
        single.unlink(missing_ok=True)
        code = vintrel.convert(outcome.input, single, check=False)
        codes.add(code)
        assert outcome.code == code and type(outcome.code) is Result
        if single.exists():
            assert Path(outcome.output).read_bytes() == single.read_bytes()
            assert outcome.size == single.stat().st_size
        else:
            assert outcome.size is None and not Path(outcome.output).exists()
    assert codes == {Result.OK, Result.UNCLOSED_GROUP, Result.UNBALANCED_CLOSE,
                     Result.BAD_HEX_DIGIT, Result.INPUT_OPEN_FAILED}  # fmt: skip
    assert not [name for _, _, names in os.walk(out) for name in names if ".vintrel-tmp." in name]

    records = vintrel.dask.to_records(outcomes)
    assert records[-1] == {"input": str(missing), "output": str(out / "missing.txt"),
                           "code": "INPUT_OPEN_FAILED", "size": None,
                           "seconds": outcomes[-1].seconds, "ok": False,
                           "reason": None}  # fmt: skip
    try:
        import pandas  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError):
            vintrel.dask.to_dataframe(outcomes)
    else:
        table = vintrel.dask.to_dataframe(outcomes)
        assert len(table) == len(outcomes) and int(table["ok"].sum()) == sum(o.ok for o in outcomes)


def test_a_refused_batch_submits_nothing(tmp_path, client):
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "x.rtf").write_bytes(HELLO)
    with pytest.raises(ValueError):
        vintrel.dask.convert_on_cluster(client, [tmp_path / "a", tmp_path / "b"], tmp_path / "out")
    assert not (tmp_path / "out").exists()
    with pytest.raises(ValueError):
        vintrel.dask.convert_on_cluster(client, [tmp_path / "a"], tmp_path / "out", batch_size=0)


# Inputs and outputs by URL: an HTTP store on the loopback (http_store), file:// and
# memory:// URLs.


def tree_of_documents(root, count=60):
    """Documents dated a minute ago: an HTTP store dates them to the second."""
    for number in range(count):
        path = root / ("part%d" % (number % 3)) / ("doc %03d.rtf" % number)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(document(number) * (1 + number % 5))
        os.utime(path, (time.time() - 60,) * 2)
    return root


@pytest.mark.parametrize("transfer", ["workers", "client"])
@pytest.mark.parametrize("destination", ["file", "http"])
def test_inputs_and_outputs_by_url(tmp_path, client, http_store, transfer, destination):
    root, url = http_store
    tree = tree_of_documents(root / ("in-%s-%s" % (transfer, destination)))
    (tree / "notes.txt").write_bytes(b"not a document")
    local = tmp_path / "local"
    expected = vintrel.convert_many([tree], local)
    target = {"file": (tmp_path / "out").as_uri(), "http": url + "/out-%s/" % transfer}[destination]
    outputs = {"file": tmp_path / "out", "http": root / ("out-%s" % transfer)}[destination]

    outcomes = vintrel.dask.convert_on_cluster(
        client, [url + "/" + tree.name + "/", url + "/missing.rtf"], target, batch_size=7,
        transfer=transfer,
    )  # fmt: skip

    missing = outcomes.pop()
    assert (missing.input, missing.code, missing.size) == (
        url + "/missing.rtf", Result.INPUT_OPEN_FAILED, None
    )
    assert not (outputs / "missing.txt").exists()
    assert len(outcomes) == len(expected) == 60
    for outcome, reference in zip(outcomes, expected):
        relative = os.path.relpath(reference.output, local)
        # The store's listing names the inputs as URLs, quoted, and the outputs are named so.
        quoted = relative[:-4].replace(" ", "%20")
        assert outcome.input == url + "/" + tree.name + "/" + quoted + ".rtf"
        assert outcome.output == target.rstrip("/") + "/" + quoted + ".txt"
        assert (outcome.code, outcome.size) == (reference.code, reference.size)
        assert (outputs / relative).read_bytes() == Path(reference.output).read_bytes()
    assert not temporaries_or_uploads(outputs) and not os.listdir(root / ".uploads")
    # Run again: one output gone, and only it is converted again, with the outputs of faults
    # where they could be dated before their inputs (not on the store, which dates them).
    (outputs / os.path.relpath(expected[5].output, local)).unlink()
    again = vintrel.dask.convert_on_cluster(
        client, [url + "/" + tree.name + "/"], target, transfer=transfer, skip_existing=True
    )
    dated = destination == "file"
    assert [o.output for o in again] == [
        o.output for o in outcomes if o is outcomes[5] or (dated and o.code != Result.OK)
    ]
    assert len(again) == (45 if dated else 1)  # three in four documents are faults


def temporaries_or_uploads(folder):
    return [n for _, _, names in os.walk(folder) for n in names if n.startswith(".")]


def test_the_client_transfer_reaches_what_only_the_client_sees(tmp_path, client):
    """memory:// lives in the client's process: the workers see the documents only through
    Dask."""
    fsspec = pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
    memory = fsspec.filesystem("memory")
    tree = tree_of_documents(tmp_path / "tree", 20)
    for path in sorted(tree.rglob("*.rtf")):
        memory.pipe("/vintrel-test/in/" + path.relative_to(tree).as_posix(), path.read_bytes())
    expected = vintrel.convert_many([tree], tmp_path / "local")
    try:
        outcomes = vintrel.dask.convert_on_cluster(
            client, ["memory://vintrel-test/in"], "memory://vintrel-test/out", batch_size=3,
            transfer="client",
        )  # fmt: skip
        assert [(o.code, o.size) for o in outcomes] == [(e.code, e.size) for e in expected]
        for outcome, reference in zip(outcomes, expected):
            # The outcome names a URL, quoted; fsspec takes a memory path as it is.
            assert " " in outcome.output or "%20" in outcome.output
            data = memory.cat(unquote(outcome.output))
            assert data == Path(reference.output).read_bytes()
        assert not [p for p in memory.find("/vintrel-test/out") if ".vintrel-tmp." in p]
    finally:
        memory.rm("/vintrel-test", recursive=True)


def test_url_batches_are_refused_before_anything_is_written(tmp_path, client, http_store):
    root, url = http_store
    for folder in ("a", "b"):
        (root / "refused" / folder).mkdir(parents=True)
        (root / "refused" / folder / "x.rtf").write_bytes(HELLO)
    (root / "refused" / "a" / "X.RTF").write_bytes(HELLO)
    cases = [
        ([url + "/refused/a/", url + "/refused/b/"], "both"),  # b/x.rtf onto a/x.rtf
        ([url + "/refused/a/"], "both"),  # x.rtf and X.RTF: one name when case is ignored
    ]
    for inputs, message in cases:
        with pytest.raises(ValueError, match=message):
            vintrel.dask.convert_on_cluster(client, inputs, url + "/refused/out/")
    with pytest.raises(ValueError, match="names the input"):
        vintrel.dask.convert_on_cluster(client, [url + "/refused/a/"], url + "/refused/a/",
                                        suffix=".rtf")  # fmt: skip
    assert sorted(p.name for p in (root / "refused").iterdir()) == ["a", "b"]


# Whatever writes an output writes a temporary beside it and renames it: the final name is
# never opened for writing, on the local path (the library's own writes, Python's) and on
# the path of fsspec's file systems. Seen by an audit hook and by wrapping what writes.

WRITES = []  # (what, path) of every write and rename while a test records them
RECORDING = []


def _audit(event, args):
    if not RECORDING:
        return
    if event == "open" and isinstance(args[0], str):
        mode, flags = args[1], args[2]
        if (mode and set(mode) & set("wxa+")) or (
            mode is None and flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT)
        ):
            WRITES.append(("write", args[0]))
    elif event == "os.rename":
        WRITES.append(("rename", os.fsdecode(args[0]), os.fsdecode(args[1])))


sys.addaudithook(_audit)


def test_an_output_is_never_written_under_its_final_name(tmp_path, monkeypatch):
    fsspec = pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
    from fsspec.implementations.memory import MemoryFileSystem

    from vintrel import _storage

    real_call = _storage.call
    monkeypatch.setattr(
        _storage, "call",
        lambda source, target: WRITES.append(("write", os.fsdecode(target)))
        or real_call(source, target),
    )  # fmt: skip
    pipe_file, mv = MemoryFileSystem.pipe_file, MemoryFileSystem.mv
    monkeypatch.setattr(MemoryFileSystem, "pipe_file", lambda self, path, value, **kw: (
        WRITES.append(("write", self._strip_protocol(path))), pipe_file(self, path, value, **kw)))
    monkeypatch.setattr(MemoryFileSystem, "mv", lambda self, path1, path2, **kw: (
        WRITES.append(("rename", self._strip_protocol(path1), self._strip_protocol(path2))),
        mv(self, path1, path2, **kw)))  # fmt: skip
    memory = fsspec.filesystem("memory")
    (tmp_path / "in.rtf").write_bytes(HELLO)
    memory.pipe("/final-name/in.rtf", HELLO)
    cases = [  # input, output, where the output is found
        (str(tmp_path / "in.rtf"), str(tmp_path / "local.txt"), tmp_path / "local.txt"),
        ("memory://final-name/in.rtf", (tmp_path / "url.txt").as_uri(), tmp_path / "url.txt"),
        (str(tmp_path / "in.rtf"), "memory://final-name/out.txt", "/final-name/out.txt"),
    ]
    try:
        for source, target, final in cases:
            del WRITES[:]
            RECORDING.append(True)
            try:
                outcome = _storage.convert_pair(source, target, "%016x" % 1,
                                                _storage.Filesystems(None))  # fmt: skip
            finally:
                RECORDING.clear()
            assert outcome.code == Result.OK, outcome
            found = memory.cat(final) if isinstance(final, str) else final.read_bytes()
            assert found == HELLO_MARKUP
            final = str(final)
            written = [entry[1] for entry in WRITES if entry[0] == "write"]
            renamed = [entry[1:] for entry in WRITES if entry[0] == "rename"]
            assert written and final not in written, (target, WRITES)
            assert [to for _, to in renamed] == [final], (target, WRITES)
            temporary = renamed[0][0]
            assert temporary in written and os.path.dirname(temporary) == os.path.dirname(final)
            assert os.path.basename(temporary).startswith("." + os.path.basename(final) + MARKER)
    finally:
        memory.rm("/final-name", recursive=True)


def test_url_inputs_into_local_folders_are_checked_as_the_files_they_are(
    tmp_path, client, http_store
):
    """Outputs of http inputs in a file:// folder: one file through a link to a folder is
    refused as the tool refuses it; names quoted in the URLs collide only where the real names
    do; an output folder that is a file is refused before anything runs."""
    root, url = http_store
    for name in ("linked/l/x.rtf", "linked/r/x.rtf", "names/pct%41.rtf", "names/pctA.rtf"):
        (root / "local" / name).parent.mkdir(parents=True, exist_ok=True)
        (root / "local" / name).write_bytes(HELLO)
    (tmp_path / "out" / "r").mkdir(parents=True)
    (tmp_path / "out" / "l").symlink_to("r")
    out = (tmp_path / "out").as_uri()
    with pytest.raises(ValueError, match=r"x.txt' \(as .*/out/r/x.txt', the same file through"):
        vintrel.dask.convert_on_cluster(client, [url + "/local/linked/"], out)
    assert os.listdir(tmp_path / "out" / "r") == []
    outcomes = vintrel.dask.convert_on_cluster(client, [url + "/local/names/"], out)
    assert [o.output.rsplit("/", 1)[-1] for o in outcomes] == ["pct%2541.txt", "pctA.txt"]
    assert sorted(os.listdir(tmp_path / "out")) == ["l", "pct%41.txt", "pctA.txt", "r"]
    (tmp_path / "file").write_bytes(b"a file")
    with pytest.raises(vintrel.FolderError, match="Not a directory"):
        vintrel.dask.convert_on_cluster(client, [url + "/local/names/"],
                                        (tmp_path / "file").as_uri() + "/sub")  # fmt: skip


def test_a_memory_output_folder_that_is_a_file_is_refused(client):
    fsspec = pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
    memory = fsspec.filesystem("memory")
    memory.pipe("/folder-is-file/in/a.rtf", HELLO)
    memory.pipe("/folder-is-file/out", b"a file")
    try:
        for output in ("memory://folder-is-file/out", "memory://folder-is-file/out/sub"):
            with pytest.raises(vintrel.FolderError, match="Not a directory"):
                vintrel.dask.convert_on_cluster(
                    client, ["memory://folder-is-file/in"], output, transfer="client"
                )
        assert memory.find("/folder-is-file") == ["/folder-is-file/in/a.rtf",
                                                  "/folder-is-file/out"]  # fmt: skip
    finally:
        memory.rm("/folder-is-file", recursive=True)


def test_a_pipe_is_read_once(tmp_path, client):
    """A named pipe as input: converted from what is written into it, not read again because
    its date moved as it was written."""
    import errno
    import threading

    pipe = tmp_path / "pipe.rtf"
    os.mkfifo(pipe)
    box = {}
    thread = threading.Thread(target=lambda: box.update(outcomes=vintrel.dask.convert_on_cluster(
        client, [pipe], tmp_path / "out")), daemon=True)  # fmt: skip
    thread.start()
    deadline = time.monotonic() + 120
    while True:  # until a worker has the pipe open
        try:
            writer = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:
            assert error.errno == errno.ENXIO and time.monotonic() < deadline, "no reader"
            time.sleep(0.02)
    os.set_blocking(writer, True)
    os.write(writer, HELLO)
    os.close(writer)
    thread.join(120)
    assert not thread.is_alive(), "the conversion of the pipe did not return"
    assert [(o.code, o.size) for o in box["outcomes"]] == [(Result.OK, len(HELLO_MARKUP))]
    assert (tmp_path / "out" / "pipe.txt").read_bytes() == HELLO_MARKUP
