"""vintrel.dask across separate hosts made of network namespaces (see
tests/cluster/hosts.py): files/s and MB/s with one, two and three worker hosts of one
process and thread each, on the same inputs, served by an HTTP store host (the workers read
them over HTTP and write their outputs to their own private folders) or sent by the client
host (transfer="client": the client reads its own copy and writes the markup it gets back; in
the case client-urls it reads the inputs from the store and writes the outputs back there).

    /usr/bin/python3 python/benchmarks/dask_hosts.py [--repeat 2] [--batch 32] [--runs 3]

Run as root, with vintrel importable by /usr/bin/python3 (an environment made with
--system-site-packages, or PYTHONPATH and VINTREL_LIBRARY). The corpus when it is there,
each copy of it linked in --repeat times; else generated documents.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
CLUSTER = HERE.parent / "tests" / "cluster"
sys.path.insert(0, str(CLUSTER))
import hosts as hostlib  # noqa: E402
from common import input_bytes, working_set  # noqa: E402

WORKERS = ["w1", "w2", "w3"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=2, help="copies of the corpus")
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--runs", type=int, default=3, help="runs of each case; the best counts")
    parser.add_argument("--generated", action="store_true")
    parser.add_argument("--store-processes", type=int, default=3, help="of the HTTP store")
    parser.add_argument("--hosts", type=int, action="append", help="worker hosts (1, 2, 3)")
    parser.add_argument("--case", action="append", choices=["workers", "client", "client-urls"],
                        help="the cases to run (all by default)")
    options = parser.parse_args()
    reason = hostlib.missing_tools()
    if reason:
        sys.exit(reason)
    work = Path(tempfile.mkdtemp(prefix="vintrel-hosts-", dir="/dev/shm"))
    try:
        with hostlib.Hosts(work, ["sched", "store", "client"] + WORKERS) as network:
            run(network, work, options)
    finally:
        subprocess.run(["rm", "-rf", str(work)], check=False)


def run(network, work, options):
    common = network.common
    store_inputs = working_set(network.folder("store") / "root", options.repeat, options.generated)
    working_set(network.folder("client"), options.repeat, options.generated)
    count = sum(len(names) for _, names, in [(t, n) for t, _, n in os.walk(store_inputs)])
    size = input_bytes(store_inputs)
    logs = open(work / "logs", "ab")
    start = lambda host, argv: network.start(  # noqa: E731
        host, [sys.executable] + argv, stdout=logs, stderr=subprocess.STDOUT
    )
    start("store", [str(CLUSTER / "storage.py"), str(common / "root"), network.address["store"],
                    "8000", str(options.store_processes)])  # fmt: skip
    scheduler = "tcp://%s:8786" % network.address["sched"]
    start("sched", ["-m", "distributed.cli.dask_scheduler", "--host", network.address["sched"],
                    "--port", "8786", "--no-dashboard"])  # fmt: skip
    store = "http://%s:8000/" % network.address["store"]
    print("load average %.2f; %d files, %.1f MB; batches of %d; store of %d processes"
          % (os.getloadavg()[0], count, size / 1e6, options.batch,
             options.store_processes))  # fmt: skip
    # The store's own ceiling: every input fetched by the client host, 32 at a time (a bound
    # for one worker host reading its batches).
    fetch = (
        "import sys, time, fsspec\n"
        "fs = fsspec.filesystem('http')\n"
        "ls = lambda url: fs.ls(url, detail=False)\n"
        "for _ in range(600):\n"
        "    try: urls = [u for t in ls(sys.argv[1]) for u in ls(t)]; break\n"
        "    except OSError: time.sleep(0.1)\n"
        "start = time.perf_counter()\n"
        "for i in range(0, len(urls), 32): fs.cat(urls[i : i + 32])\n"
        "print('%.3f' % (time.perf_counter() - start))\n"
    )
    took = float(network.run("client", [sys.executable, "-c", fetch, store + "inputs/"],
                             stdout=subprocess.PIPE, check=True).stdout)  # fmt: skip
    print("the store alone: every input fetched from the client host in %.2f s, %.0f files/s, "
          "%.1f MB/s" % (took, count / took, size / took / 1e6))  # fmt: skip
    print("| worker hosts | transfer | seconds | files/s | MB/s |")
    print("|---|---|---|---|---|")
    for hosts in options.hosts or (1, 2, 3):
        workers = [
            start(name, ["-m", "distributed.cli.dask_worker", scheduler,
                         "--host", network.address[name], "--nthreads", "1", "--no-nanny",
                         "--no-dashboard", "--local-directory", str(common / "dask")])
            for name in WORKERS[:hosts]
        ]  # fmt: skip
        cases = [
            ("workers", [store + "inputs/"], common.as_uri() + "/out-workers", {}),
            ("client", [str(common / "inputs")], str(common / "out-client"),
             {"transfer": "client"}),
            # The client reads the inputs from the store and writes the outputs back there.
            ("client-urls", [store + "inputs/"], store + "out-client-urls/",
             {"transfer": "client"}),
        ]  # fmt: skip
        cases = [case for case in cases if case[0] in (options.case or [case[0]])]
        runs = []
        for _, inputs, output, extra in cases:
            for _ in range(options.runs):
                runs.append({"inputs": inputs, "output": output,
                             "options": dict(extra, batch_size=options.batch)})  # fmt: skip
        job, result = work / "job.json", work / "result.json"
        job.write_text(json.dumps({"scheduler": scheduler, "workers": hosts, "store": store,
                                   "runs": runs}))  # fmt: skip
        client = start("client", [str(CLUSTER / "client_run.py"), str(job), str(result)])
        if client.wait(1800) != 0:
            sys.exit("the client failed; see %s" % (work / "logs"))
        network.processes.remove(client)
        done = json.loads(result.read_text())["runs"]
        for number, (transfer, _, _, _) in enumerate(cases):
            timed = done[number * options.runs : (number + 1) * options.runs]
            failed = sum(o[2] == -1 for r in timed for o in r["outcomes"])
            best = min(r["seconds"] for r in timed)
            print("| %d | %s | %.2f | %.0f | %.1f |%s"
                  % (hosts, transfer, best, count / best, size / best / 1e6,
                     " %d lost" % failed if failed else ""))  # fmt: skip
        for worker in workers:
            network.stop(worker)


if __name__ == "__main__":
    main()
