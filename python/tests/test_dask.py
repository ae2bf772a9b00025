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
