"""vintrel.dask on a LocalCluster with inputs and outputs by URL: the working set read from and
written to the HTTP store of the cluster tests (tests/cluster/storage.py, on 127.0.0.1), with
transfer="workers" and transfer="client"; files/s and MB/s of the best of --runs runs. With
--delay MS the store answers each request MS milliseconds late, as a store across a network
does.

    python3 python/benchmarks/dask_urls.py [--workers 2] [--repeat 1] [--batch 32] [--runs 3]
        [--delay MS]
"""

import argparse
import logging
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import distributed

import vintrel.dask
from common import default_scratch, input_bytes, working_set

STORAGE = Path(__file__).resolve().parents[1] / "tests" / "cluster" / "storage.py"


def start_store(root, processes, delay=0):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(
        [sys.executable, str(STORAGE), str(root), "127.0.0.1", str(port), str(processes)],
        start_new_session=True, env=dict(os.environ, VINTREL_STORE_DELAY_MS=str(delay)),
    )
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, "http://127.0.0.1:%d/" % port
        except OSError:
            if server.poll() is not None:
                sys.exit("the store did not start")
            time.sleep(0.02)
    sys.exit("the store did not open its port")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=1, help="copies of the corpus")
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--generated", action="store_true")
    parser.add_argument("--store-processes", type=int, default=3)
    parser.add_argument("--delay", type=float, default=0, help="ms before each store answer")
    parser.add_argument("--transfer", action="append", help="workers, client (default both)")
    parser.add_argument("--scratch", default=default_scratch())
    options = parser.parse_args()
    scratch = Path(tempfile.mkdtemp(prefix="vintrel-bench-", dir=options.scratch))
    server = None
    try:
        root = working_set(scratch / "store", options.repeat, options.generated)
        count = sum(len(names) for _, _, names in os.walk(root))
        size = input_bytes(root)
        server, url = start_store(scratch / "store", options.store_processes, options.delay)
        cluster = distributed.LocalCluster(
            n_workers=options.workers, threads_per_worker=1, processes=True,
            dashboard_address=":0", silence_logs=logging.ERROR,
        )  # fmt: skip
        client = distributed.Client(cluster)
        print("load average %.2f; %d files, %.1f MB; %d workers, batches of %d; store delay %g ms"
              % (os.getloadavg()[0], count, size / 1e6, options.workers, options.batch,
                 options.delay))  # fmt: skip
        print("| transfer | seconds | files/s | MB/s | failed |")
        print("|---|---|---|---|---|")
        for transfer in options.transfer or ["workers", "client"]:
            best, failed = None, 0
            for run in range(options.runs):
                out = "out-%s-%d" % (transfer, run)
                start = time.perf_counter()
                outcomes = vintrel.dask.convert_on_cluster(
                    client, [url + "inputs/"], url + out + "/", batch_size=options.batch,
                    transfer=transfer,
                )  # fmt: skip
                took = time.perf_counter() - start
                assert len(outcomes) == count, (len(outcomes), count)
                failed = sum(not o.ok for o in outcomes)
                best = took if best is None else min(best, took)
                shutil.rmtree(scratch / "store" / out, ignore_errors=True)
            print("| %s | %.2f | %.0f | %.1f | %d |"
                  % (transfer, best, count / best, size / best / 1e6, failed))  # fmt: skip
        client.close()
        cluster.close()
    finally:
        if server is not None:
            os.killpg(server.pid, signal.SIGTERM)  # the store and the processes it forked
            server.wait(10)
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
