"""vintrel.dask.convert_on_cluster with transfer="client" over many small memory:// documents
on a LocalCluster: the files/s, and the client's memory (peak RSS) at each stage, so that what
the run itself costs per file shows apart from the documents the memory file system holds.

    python3 python/benchmarks/dask_million.py [--files 1000000] [--workers 2] [--batch 256]

The inputs are memory://vintrel-bench/in/fNNN/dNNNNNNN.rtf in --folders folders, the
outputs go to memory://vintrel-bench/out. fsspec's memory file system (memory://) finds out
whether a path is a file or a folder by going through every file it holds, so each of the few
such questions a file's conversion asks costs time in proportion to the files there: a million
would take days. --memory indexed (the default) puts in its place, in this process, a memory
file system of this benchmark's, the same but for an index of its folders, which answers at
once: what is left is what vintrel.dask itself costs per file. --memory fsspec keeps fsspec's.
"""

import argparse
import logging
import os
import resource
import time

import distributed

import vintrel.dask
from vintrel._storage import plan_urls


def rss_mb():
    """The current resident set of this process, in MB."""
    with open("/proc/self/statm") as file:
        return int(file.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 / 1e6  # it counts KiB


def indexed_memory():
    """fsspec's memory file system with its folders indexed, as memory:// in this process."""
    import fsspec
    from fsspec.implementations.memory import MemoryFileSystem

    folders = set()

    class Store(dict):
        def __setitem__(self, path, value):
            super().__setitem__(path, value)
            while "/" in path.strip("/"):
                path = path.rsplit("/", 1)[0]
                folders.add(path)

    class Indexed(MemoryFileSystem):
        protocol = "memory"
        store = Store()
        pseudo_dirs = [""]

        def info(self, path, **kwargs):
            path = self._strip_protocol(path)
            if path in self.store:
                return {"name": path, "size": self.store[path].size, "type": "file",
                        "created": getattr(self.store[path], "created", None)}  # fmt: skip
            if path in folders or path in self.pseudo_dirs:
                return {"name": path, "size": 0, "type": "directory"}
            raise FileNotFoundError(path)

    fsspec.register_implementation("memory", Indexed, clobber=True)
    return Indexed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=1000000)
    parser.add_argument("--folders", type=int, default=10)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--batch", type=int, default=256)
    parser.add_argument("--memory", choices=["indexed", "fsspec"], default="indexed")
    options = parser.parse_args()
    import fsspec
    from fsspec.implementations.memory import MemoryFile

    memory = indexed_memory() if options.memory == "indexed" else fsspec.filesystem("memory")
    url = "memory://vintrel-bench/"
    base = rss_mb()
    start = time.perf_counter()
    for number in range(options.files):
        path = "/vintrel-bench/in/f%03d/d%07d.rtf" % (number % options.folders, number)
        memory.store[path] = MemoryFile(memory, path, b"{\\rtf1 document %d\\par}" % number)
    made = time.perf_counter() - start
    after_inputs = rss_mb()
    print("%d inputs made in %.1f s; the client's RSS %.0f MB before, %.0f MB with them"
          % (options.files, made, base, after_inputs))  # fmt: skip
    start = time.perf_counter()
    pairs = plan_urls([url + "in"], url + "out", ".txt")
    planned = time.perf_counter() - start
    print("planned alone in %.1f s: %.0f MB more (%.0f bytes a file)"
          % (planned, rss_mb() - after_inputs,
             (rss_mb() - after_inputs) * 1e6 / options.files))  # fmt: skip
    del pairs
    cluster = distributed.LocalCluster(
        n_workers=options.workers, threads_per_worker=1, processes=True,
        dashboard_address=":0", silence_logs=logging.ERROR,
    )  # fmt: skip
    client = distributed.Client(cluster)
    before = rss_mb()
    start = time.perf_counter()
    outcomes = vintrel.dask.convert_on_cluster(
        client, [url + "in"], url + "out",
        batch_size=options.batch, transfer="client",
    )  # fmt: skip
    took = time.perf_counter() - start
    after = rss_mb()
    assert len(outcomes) == options.files and all(o.ok for o in outcomes)
    outputs = sum(len(memory.store[k].getbuffer()) for k in memory.store if "/out/" in k)
    print("converted in %.1f s: %.0f files/s (planning included), load average %.2f"
          % (took, options.files / took, os.getloadavg()[0]))  # fmt: skip
    print("the client's RSS %.0f MB before the run, %.0f MB after (outcomes and %.0f MB of "
          "outputs in the memory file system held), peak %.0f MB"
          % (before, after, outputs / 1e6, peak_mb()))  # fmt: skip
    del outcomes
    client.close()
    cluster.close()


if __name__ == "__main__":
    main()
