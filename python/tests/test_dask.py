"""vintrel.dask: a folder tree converted on a local cluster of two worker processes gives
what single conversions give, file for file and byte for byte."""

import logging
import os
from pathlib import Path

import pytest

import vintrel
from conftest import HELLO, document
from vintrel import Result

distributed = pytest.importorskip(
    "distributed", reason="no dask distributed (Debian: python3-distributed)"
)
import vintrel.dask  # noqa: E402  (needs distributed)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
        silence_logs=logging.ERROR,
    )  # fmt: skip
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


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


# Inputs and outputs by URL: an HTTP store on the loopback, file:// and memory:// URLs.

STORAGE = Path(__file__).resolve().parent / "cluster" / "storage.py"


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """The test's HTTP file store on 127.0.0.1: (its root folder, its URL)."""
    pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
    pytest.importorskip("aiohttp", reason="no aiohttp (Debian: python3-aiohttp)")
    pytest.importorskip("requests", reason="no requests (Debian: python3-requests)")
    import socket
    import subprocess
    import sys
    import time

    root = tmp_path_factory.mktemp("store")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen([sys.executable, str(STORAGE), str(root), "127.0.0.1", str(port)])
    try:
        for _ in range(250):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert server.poll() is None, "the store did not start"
                time.sleep(0.02)
        yield root, "http://127.0.0.1:%d" % port
    finally:
        server.terminate()
        server.wait(10)


def tree_of_documents(root, count=60):
    for number in range(count):
        path = root / ("part%d" % (number % 3)) / ("doc %03d.rtf" % number)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(document(number) * (1 + number % 5))
    return root


@pytest.mark.parametrize("transfer", ["workers", "client"])
@pytest.mark.parametrize("destination", ["file", "http"])
def test_inputs_and_outputs_by_url(tmp_path, client, store, transfer, destination):
    root, url = store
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
        # The store's listing names the inputs as URLs, quoted; the outputs keep the names.
        quoted = relative[:-4].replace(" ", "%20") + ".rtf"
        assert outcome.input == url + "/" + tree.name + "/" + quoted
        assert outcome.output == target.rstrip("/") + "/" + relative
        assert (outcome.code, outcome.size) == (reference.code, reference.size)
        assert (outputs / relative).read_bytes() == Path(reference.output).read_bytes()
    assert not temporaries_or_uploads(outputs) and not os.listdir(root / ".uploads")
    # Run again: everything is there, so nothing is converted; one output gone, and only it is.
    (outputs / os.path.relpath(expected[5].output, local)).unlink()
    again = vintrel.dask.convert_on_cluster(
        client, [url + "/" + tree.name + "/"], target, transfer=transfer, skip_existing=True
    )
    assert [o.output for o in again] == [outcomes[5].output]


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
            assert memory.cat(outcome.output) == Path(reference.output).read_bytes()
        assert not [p for p in memory.find("/vintrel-test/out") if ".vintrel-tmp." in p]
    finally:
        memory.rm("/vintrel-test", recursive=True)


def test_url_batches_are_refused_before_anything_is_written(tmp_path, client, store):
    root, url = store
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
