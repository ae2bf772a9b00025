"""vintrel.dask on a LocalCluster: the time to convert the working set, apart from the time
the cluster takes to start.

    python3 python/benchmarks/dask_throughput.py [--workers 2] [--repeat 8] [--batch 32]
"""

import argparse
import logging
import os
import shutil
import tempfile
import time
from pathlib import Path

import distributed

import vintrel
import vintrel.dask
from common import default_scratch, input_bytes, working_set


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--threads", type=int, default=1, help="threads per worker process")
    parser.add_argument(
        "--generated", action="store_true", help="generated documents, not the corpus"
    )
    parser.add_argument("--repeat", type=int, default=8)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--scratch", default=default_scratch(), help="where inputs and outputs go")
    options = parser.parse_args()
    scratch = Path(tempfile.mkdtemp(prefix="vintrel-bench-", dir=options.scratch))
    print("scratch folder %s" % scratch)
    try:
        root = working_set(scratch, options.repeat, options.generated)
        size = input_bytes(root)
        start = time.perf_counter()
        cluster = distributed.LocalCluster(
            n_workers=options.workers,
            threads_per_worker=options.threads,
            processes=True,
            dashboard_address=":0",
            silence_logs=logging.ERROR,
        )
        client = distributed.Client(cluster)
        started = time.perf_counter() - start
        print(
            "load average %.2f; cluster of %d processes started in %.2f s"
            % (os.getloadavg()[0], options.workers, started)
        )
        for run in range(3):
            out = scratch / ("out%d" % run)
            start = time.perf_counter()
            outcomes = vintrel.dask.convert_on_cluster(
                client, [root], out, batch_size=options.batch, threads=options.threads
            )
            took = time.perf_counter() - start
            print(
                "run %d: %d files, %.1f MB, %d tasks in %.3f s: %.0f files/s, %.1f MB/s, %d failed"
                % (
                    run,
                    len(outcomes),
                    size / 1e6,
                    -(-len(outcomes) // options.batch),
                    took,
                    len(outcomes) / took,
                    size / took / 1e6,
                    sum(not o.ok for o in outcomes),
                )
            )
            shutil.rmtree(out)
        client.close()
        cluster.close()
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
