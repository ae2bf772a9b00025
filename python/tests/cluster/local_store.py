"""The HTTP file store of storage.py run on the loopback for a test: serve(root) starts it on a
free port of 127.0.0.1, waits until it takes connections and gives its URL."""

import contextlib
import socket
import subprocess
import sys
import time
from pathlib import Path

STORAGE = Path(__file__).resolve().parent / "storage.py"


@contextlib.contextmanager
def serve(root):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen([sys.executable, str(STORAGE), str(root), "127.0.0.1", str(port)])
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert server.poll() is None, "the store did not start"
                assert time.monotonic() < deadline, "the store took no connection in 60 s"
                time.sleep(0.02)
        yield "http://127.0.0.1:%d" % port
    finally:
        server.terminate()
        server.wait(10)
