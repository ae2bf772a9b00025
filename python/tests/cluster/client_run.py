"""The client of the cluster tests and benchmark, run on its own host: connects to the
scheduler, waits (bounded) for the workers and the store, runs convert_on_cluster once per
entry of a JSON job file and writes what came back as JSON.

    python3 client_run.py JOB.json RESULT.json

JOB.json: {"scheduler": "tcp://...", "workers": N, "store": URL or null, "allowed_failures":
N or null, "runs": [{"inputs": [...], "output": ..., "options": {...}}]}. RESULT.json: one
entry per run with its seconds and its outcomes as [input, output, code, size, reason], and
the workers the scheduler knew at the end.
"""

import json
import sys
import time
import urllib.request

import distributed

import vintrel.dask


def main():
    with open(sys.argv[1]) as file:
        job = json.load(file)
    if job.get("store"):
        deadline = time.monotonic() + 60
        while True:
            try:
                urllib.request.urlopen(job["store"], timeout=5).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
    with distributed.Client(job["scheduler"], timeout=60) as client:
        client.wait_for_workers(job["workers"], timeout=120)
        if job.get("allowed_failures") is not None:
            def allow(dask_scheduler, count=job["allowed_failures"]):
                dask_scheduler.allowed_failures = count

            client.run_on_scheduler(allow)
        runs = []
        for run in job["runs"]:
            start = time.perf_counter()
            outcomes = vintrel.dask.convert_on_cluster(
                client, run["inputs"], run["output"], **run.get("options", {})
            )
            seconds = time.perf_counter() - start
            runs.append({
                "seconds": seconds,
                "outcomes": [[o.input, o.output, int(o.code), o.size, getattr(o, "reason", None)]
                             for o in outcomes],
            })  # fmt: skip
        workers = sorted(client.nthreads())
    with open(sys.argv[2], "w") as file:
        json.dump({"runs": runs, "workers": workers}, file)


if __name__ == "__main__":
    main()
