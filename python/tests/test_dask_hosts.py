"""vintrel.dask across separate hosts: a scheduler host, three worker hosts, a client host
and an HTTP store host, each a network namespace of its own joined by a bridge, each with its
own private folder and none shared, the traffic between them real TCP. The outputs must be
byte for byte those of local conversions; a worker host cut off mid-run must cost no
half-written output, only the tasks it held, which a second run converts, or, where the
scheduler may retry them, nothing at all.

Needs root (network namespaces), iproute2, nftables, fsspec and aiohttp, and runs only when
VINTREL_CLUSTER_TESTS=1, as .ci/cluster.sh runs it.
"""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vintrel
from conftest import document

HERE = Path(__file__).resolve().parent / "cluster"
sys.path.insert(0, str(HERE))
import hosts as hostlib  # noqa: E402

pytest.importorskip("distributed", reason="no dask distributed (Debian: python3-distributed)")
pytest.importorskip("fsspec", reason="no fsspec (Debian: python3-fsspec)")
pytest.importorskip("aiohttp", reason="no aiohttp (Debian: python3-aiohttp)")
pytest.importorskip("requests", reason="no requests (Debian: python3-requests)")
if not os.environ.get("VINTREL_CLUSTER_TESTS"):
    pytest.skip(
        "the cluster of network namespaces is made only when VINTREL_CLUSTER_TESTS=1 "
        "(.ci/cluster.sh sets it)", allow_module_level=True,
    )  # fmt: skip
if hostlib.missing_tools():
    pytest.skip(hostlib.missing_tools(), allow_module_level=True)

WORKERS = ["w1", "w2", "w3"]
PORT = 8000


class Cluster:
    def __init__(self, network, work):
        self.network = network
        self.work = work
        self.scheduler = "tcp://%s:8786" % network.address["sched"]
        self.store = "http://%s:%d" % (network.address["store"], PORT)
        self.logs = work / "logs"
        self.logs.mkdir()

    def start(self, host, argv, env=None):
        log = open(self.logs / (host + ".log"), "ab")
        with log:
            return self.network.start(host, [sys.executable] + argv, stdout=log,
                                      stderr=subprocess.STDOUT, env=env)  # fmt: skip

    def store_folder(self, *parts):
        """A folder of the store's, as the test sees it."""
        return self.network.folder("store").joinpath("root", *parts)

    def client(self, runs, workers=3, allowed_failures=None, wait=True):
        """Runs the client host's program on runs; its result, or its Popen and result path
        when wait is False."""
        number = len(list(self.work.glob("job*.json")))
        job, result = self.work / ("job%d.json" % number), self.work / ("result%d.json" % number)
        job.write_text(json.dumps({
            "scheduler": self.scheduler, "workers": workers, "store": self.store + "/",
            "allowed_failures": allowed_failures, "runs": runs,
        }))  # fmt: skip
        process = self.start("client", [str(HERE / "client_run.py"), str(job), str(result)])
        if not wait:
            return process, result
        return finished(process, result)

    def log_tails(self):
        return "\n".join(
            "--- %s\n%s" % (log.name, log.read_text(errors="replace")[-1500:])
            for log in sorted(self.logs.iterdir())
        )


def finished(process, result, seconds=240):
    assert process.wait(seconds) == 0, "the client failed"
    return json.loads(result.read_text())


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    work = tmp_path_factory.mktemp("hosts")
    names = ["sched", "store", "client"] + WORKERS
    with hostlib.Hosts(work, names) as network:
        cluster = Cluster(network, work)
        common = str(network.common)
        (network.folder("store") / "root").mkdir()
        cluster.start("store", [str(HERE / "storage.py"), common + "/root",
                                network.address["store"], str(PORT)])  # fmt: skip
        env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL="10s")
        cluster.start("sched", ["-m", "distributed.cli.dask_scheduler", "--host",
                                network.address["sched"], "--port", "8786", "--no-dashboard"],
                      env=env)  # fmt: skip
        for name in WORKERS:
            cluster.start(name, ["-m", "distributed.cli.dask_worker", cluster.scheduler,
                                 "--host", network.address[name], "--nthreads", "1",
                                 "--no-nanny", "--no-dashboard",
                                 "--local-directory", common + "/dask"])  # fmt: skip
        try:
            yield cluster
        except BaseException:
            print(cluster.log_tails())
            raise


def documents(folder, count):
    for number in range(count):
        path = folder / ("part%d" % (number % 4)) / ("doc%04d.rtf" % number)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(document(number) * (1 + number % 9))
    return folder


def files_under(folder):
    return {
        os.path.relpath(os.path.join(top, name), folder): Path(top, name).read_bytes()
        for top, _, names in os.walk(folder)
        for name in names
    }


def test_three_worker_hosts_without_shared_storage(tmp_path, cluster):
    network = cluster.network
    inputs = documents(cluster.store_folder("in"), 300)
    reference = tmp_path / "reference"
    expected = vintrel.convert_many([inputs], reference)
    wanted = files_under(reference)
    # The client's own copy of the inputs, on its private folder: for the client transfer,
    # where the workers reach nothing but the scheduler.
    for relative, data in files_under(inputs).items():
        path = network.folder("client") / "in" / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    common = network.common.as_uri()
    url = cluster.store + "/in/"
    result = cluster.client([
        {"inputs": [url], "output": cluster.store + "/out/", "options": {"batch_size": 10}},
        {"inputs": [url], "output": common + "/out", "options": {"batch_size": 10}},
        {"inputs": [common + "/in"], "output": common + "/out",
         "options": {"batch_size": 10, "transfer": "client"}},
    ])  # fmt: skip

    assert len(result["workers"]) == 3
    into_store, onto_workers, through_client = (run["outcomes"] for run in result["runs"])
    for outcomes, folder in [(into_store, url), (onto_workers, url),
                             (through_client, str(network.common) + "/in/")]:  # fmt: skip
        assert [o[0] for o in outcomes] == [
            folder + os.path.relpath(e.input, inputs) for e in expected
        ]
        assert [(o[2], o[3]) for o in outcomes] == [(int(e.code), e.size) for e in expected]
    assert files_under(cluster.store_folder("out")) == wanted
    assert not os.listdir(cluster.store_folder(".uploads"))
    # Each worker host wrote what it converted into its own folder; together they hold every
    # output, and nothing else.
    parts = [files_under(network.folder(name) / "out") for name in WORKERS]
    assert sum(bool(part) for part in parts) >= 2, "the tasks did not spread over the hosts"
    together = {}
    for part in parts:
        together.update(part)
    assert together == wanted
    assert files_under(network.folder("client") / "out") == wanted


def test_worker_hosts_cut_off_mid_run(tmp_path, cluster):
    network = cluster.network
    inputs = documents(cluster.store_folder("many"), 2400)
    reference = tmp_path / "reference"
    expected = vintrel.convert_many([inputs], reference)
    wanted = files_under(reference)
    out = cluster.store_folder("many-out")
    run = {"inputs": [cluster.store + "/many/"], "output": cluster.store + "/many-out/",
           "options": {"batch_size": 8}}  # fmt: skip
    # A task is given up the first time its worker is lost, so that the run reports the lost
    # tasks instead of running them again on the others.
    process, path = cluster.client([run], allowed_failures=0, wait=False)
    deadline = time.monotonic() + 120
    while not (out.is_dir() and sum(len(n) for _, _, n in os.walk(out)) >= len(wanted) // 6):
        assert time.monotonic() < deadline and process.poll() is None, "the run did not start"
        time.sleep(0.02)
    network.cut_off("w3")
    first = finished(process, path)

    assert len(first["workers"]) == 2, "the scheduler still counts the host cut off"
    outcomes = first["runs"][0]["outcomes"]
    assert [o[0] for o in outcomes] == [
        cluster.store + "/many/" + os.path.relpath(e.input, inputs) for e in expected
    ]
    lost = [o for o in outcomes if o[2] == -1]
    assert lost, "no task was running on the host cut off"
    assert all("KilledWorker" in o[4] and o[3] is None for o in lost)
    done = [o for o in outcomes if o[2] != -1]
    assert [(o[2], o[3]) for o in done] == [
        (int(e.code), e.size) for e, o in zip(expected, outcomes) if o[2] != -1
    ]
    # Whole or absent: every output there is the complete one; only lost files may be missing.
    there = files_under(out)
    assert all(wanted[name] == data for name, data in there.items())
    missing = sorted(set(wanted) - set(there))
    assert set(missing) <= {os.path.relpath(o[1], cluster.store + "/many-out/") for o in lost}

    run["options"]["skip_existing"] = True
    second = cluster.client([run], workers=2, allowed_failures=3)["runs"][0]["outcomes"]
    assert sorted(os.path.relpath(o[1], cluster.store + "/many-out/") for o in second) == missing
    assert files_under(out) == wanted

    # With retries allowed, a second host cut off mid-run costs nothing: its tasks run again
    # on the last one.
    out = cluster.store_folder("many-retried")
    run = {"inputs": [cluster.store + "/many/"], "output": cluster.store + "/many-retried/",
           "options": {"batch_size": 8}}  # fmt: skip
    process, path = cluster.client([run], workers=2, allowed_failures=3, wait=False)
    deadline = time.monotonic() + 120
    while not (out.is_dir() and sum(len(n) for _, _, n in os.walk(out)) >= len(wanted) // 6):
        assert time.monotonic() < deadline and process.poll() is None, "the run did not start"
        time.sleep(0.02)
    network.cut_off("w2")
    third = finished(process, path)
    assert len(third["workers"]) == 1
    assert [(o[2], o[3]) for o in third["runs"][0]["outcomes"]] == [
        (int(e.code), e.size) for e in expected
    ]
    assert files_under(out) == wanted
