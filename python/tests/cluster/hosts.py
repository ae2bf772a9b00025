"""Separate hosts on one machine, for the cluster tests and benchmark: a network namespace
per host, each joined by a veth pair to a bridge in a namespace of its own, addresses in
10.231.0.0/24 that exist only inside these namespaces, and a private folder per host,
bind-mounted over one common path in the host's own mount namespace so that every host
sees its own files there and no other host's.

Needs root, iproute2 (ip), util-linux (unshare, mount) and, to cut a host off, nftables.
Every name carries the process id, so that runs at the same time do not collide;
Hosts.close() ends every process started here and deletes every namespace, and runs from a
with statement, also on failure.
"""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

SUBNET = "10.231.0."


def missing_tools():
    """Why these hosts cannot be made here, or None."""
    if os.geteuid() != 0:
        return "needs root to make network namespaces"
    for tool in ("ip", "unshare", "mount", "nft"):
        if shutil.which(tool) is None:
            return "no %s (Debian: iproute2, util-linux, mount, nftables)" % tool
    # A container may refuse namespaces or nftables even to root: tried in a throwaway pair of
    # namespaces, which vanish with the process.
    probe = subprocess.run(
        ["unshare", "--net", "--mount", "sh", "-c", "nft add table inet probe"],
        capture_output=True, text=True, timeout=30,
    )  # fmt: skip
    if probe.returncode != 0:
        return "cannot make network namespaces with nftables here: " + probe.stderr.strip()
    return None


class Hosts:
    def __init__(self, work, names):
        self.work = Path(work)
        self.tag = "vt%d" % os.getpid()
        self.switch = self.tag + "-sw"
        self.names = list(names)
        self.address = {name: SUBNET + str(10 + i) for i, name in enumerate(self.names)}
        self.common = self.work / "data"  # each host's own folder appears here, on that host
        self.namespaces = []
        self.processes = []

    def __enter__(self):
        try:
            self._create()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def namespace(self, name):
        return "%s-%s" % (self.tag, name)

    def folder(self, name):
        """The host's private folder, as the test (outside every host) sees it."""
        return self.work / "hosts" / name

    def _ip(self, *argv):
        subprocess.run(("ip",) + argv, check=True, capture_output=True, timeout=30)

    def _create(self):
        self.common.mkdir(parents=True, exist_ok=True)
        self._ip("netns", "add", self.switch)
        self.namespaces.append(self.switch)
        self._ip("-n", self.switch, "link", "add", "br0", "type", "bridge")
        self._ip("-n", self.switch, "link", "set", "br0", "up")
        for number, name in enumerate(self.names):
            namespace = self.namespace(name)
            self._ip("netns", "add", namespace)
            self.namespaces.append(namespace)
            self.folder(name).mkdir(parents=True, exist_ok=True)
            port = "p%d" % number
            self._ip("link", "add", "eth0", "netns", namespace, "type", "veth",
                     "peer", "name", port, "netns", self.switch)  # fmt: skip
            self._ip("-n", self.switch, "link", "set", port, "master", "br0")
            self._ip("-n", self.switch, "link", "set", port, "up")
            self._ip("-n", namespace, "addr", "add", self.address[name] + "/24", "dev", "eth0")
            self._ip("-n", namespace, "link", "set", "eth0", "up")
            self._ip("-n", namespace, "link", "set", "lo", "up")

    def command(self, name, argv):
        """argv as run on host name: in its network namespace, with its private folder at
        the common path."""
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        return ["ip", "netns", "exec", self.namespace(name), "unshare", "--mount",
                "--propagation", "private", "sh", "-c", script, "sh",
                str(self.folder(name)), str(self.common)] + list(argv)  # fmt: skip

    def start(self, name, argv, **kwargs):
        """Starts argv on host name, in a process group of its own; returns the Popen."""
        process = subprocess.Popen(self.command(name, argv), start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process):
        """Ends a process started by start, and what it started."""
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(10)
        self.processes.remove(process)

    def run(self, name, argv, timeout=120, **kwargs):
        return subprocess.run(self.command(name, argv), timeout=timeout, **kwargs)

    def cut_off(self, name):
        """Drops every packet into and out of host name, as a pulled cable would."""
        rules = (
            "table inet cut {\n"
            "  chain in { type filter hook input priority 0; policy drop; }\n"
            "  chain out { type filter hook output priority 0; policy drop; }\n"
            "}\n"
        )
        subprocess.run(["ip", "netns", "exec", self.namespace(name), "nft", "-f", "-"],
                       input=rules.encode(), check=True, timeout=30)  # fmt: skip

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        for process in self.processes:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(10)
        self.processes = []
        for namespace in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True, timeout=30)
        self.namespaces = []
