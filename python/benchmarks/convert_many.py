"""How convert_many scales with its threads: the same working set converted with 1, 2, 4, 8
... threads, best of three runs each.

    python3 python/benchmarks/convert_many.py [--repeat 8] [--threads 1,2,4,8]
"""

import argparse
import os
import shutil
import tempfile
import time
from pathlib import Path

import vintrel
from common import default_scratch, input_bytes, working_set


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument(
        "--generated", action="store_true", help="generated documents, not the corpus"
    )
    parser.add_argument("--repeat", type=int, default=8, help="copies of the corpus")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scratch", default=default_scratch(), help="where inputs and outputs go")
    options = parser.parse_args()
    scratch = Path(tempfile.mkdtemp(prefix="vintrel-bench-", dir=options.scratch))
    print("scratch folder %s" % scratch)
    try:
        root = working_set(scratch, options.repeat, options.generated)
        files = len(vintrel.plan([root], scratch / "out"))
        size = input_bytes(root)
        print(
            "%d files, %.1f MB of RTF; %d CPUs; load average %.2f"
            % (files, size / 1e6, os.cpu_count(), os.getloadavg()[0])
        )
        vintrel.convert_many([root], scratch / "out")  # warm the page cache
        first = None
        for threads in [int(t) for t in options.threads.split(",")]:
            best = float("inf")
            for run in range(options.runs):
                out = scratch / ("out-%d-%d" % (threads, run))
                start = time.perf_counter()
                outcomes = vintrel.convert_many([root], out, workers=threads)
                best = min(best, time.perf_counter() - start)
                assert len(outcomes) == files
                shutil.rmtree(out)
            first = first or best
            print(
                "threads %2d: %6.3f s  %7.1f MB/s  %7.0f files/s  speed-up %.2f"
                % (threads, best, size / best / 1e6, files / best, first / best)
            )
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
