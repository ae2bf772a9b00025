"""The cases of tests/batch-rules.json for runners written in Python: loading the table,
building a case's tree in a folder, and checking what a run left there. A runner converts
(through the tool, vintrel.convert_many, Dask, ...) and hands over what its implementation
reported: the code of each output it converted, in order. Only the standard library is used,
so that the tool's tests can run this with the system's interpreter.

    table = load()
    for case in table["cases"]:
        reason = skip_reason(case, "python")
        ...
        tree = Tree(table, case, folder)
        tree.build()
        ... run, giving it tree.call() ...
        tree.check(reported, reference)

`reported` is a list of (input, output, code) in the order reported, code None for an input
skipped; `reference(path)` gives the bytes the one-file conversion of that input writes.
Paths are those of the case, relative to its folder, with '/'.
"""

import atexit
import json
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "batch-rules.json")
CODES = os.path.join(HERE, "..", "docs", "result-codes.tsv")
MARKER = ".vintrel-tmp."
OLD_OUTPUT = b"old output"
TEN_SECONDS = 10


def load():
    with open(TABLE, encoding="utf-8") as f:
        return json.load(f)


def result_rules():
    """code -> (kept, resume) from the columns of docs/result-codes.tsv."""
    rules = {}
    with open(CODES, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#") or line.startswith("code\t"):
                continue
            code, _, _, kept, resume = line.split("\t")
            rules[int(code)] = (kept, resume)
    return rules


def skip_reason(case, implementation):
    """Why the case is left out for the implementation, or None when it runs."""
    return case.get("skip", {}).get(implementation)


def host_in_names(host=None):
    host = socket.gethostname() if host is None else host
    return "".join(c if c.isascii() and (c.isalnum() or c in "-_.") else "_" for c in host) or (
        "localhost")


def ended_process():
    """The id of a process of this host that has ended (and been waited for)."""
    child = subprocess.Popen([sys.executable, "-c", ""])
    child.wait()
    return child.pid


_live = []


def live_process():
    """The id of a process of this host that runs until this one ends (not this one: an
    implementation may know its own temporaries apart)."""
    if not _live:
        child = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"],
                                 stdin=subprocess.PIPE)
        _live.append(child)
        atexit.register(lambda: (child.stdin.close(), child.wait()))
    return _live[0].pid


def document(table, name):
    text = table["documents"][name]
    text = text.replace("@big@", "abc " * 50000).replace("@large@", "abc " * 8000000)
    return text.encode()


def relative_paths(root):
    found = []
    for folder, folders, names in os.walk(root):
        for name in names + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


class Tree:
    """One case's files in `folder`."""

    def __init__(self, table, case, folder):
        self.table = table
        self.case = case
        self.folder = folder
        self.values = {"host": host_in_names(), "dead": str(ended_process()),
                       "live": str(live_process())}
        self.snapshot = {}

    def path(self, name):
        return os.path.join(self.folder, *name.split("/"))

    def expand(self, name):
        for key, value in self.values.items():
            name = name.replace("{%s}" % key, value)
        return name

    def write(self, name, data, mtime=None):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def build(self):
        case = self.case
        for name, contents in case.get("files", {}).items():
            if name.endswith("/"):
                os.makedirs(self.path(name), exist_ok=True)
            else:
                self.write(name, document(self.table, contents))
        for name, target in case.get("links", {}).items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            os.symlink(target, self.path(name))
        for name, target in case.get("hardlinks", {}).items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            os.link(self.path(target), self.path(name))
        for name, age in case.get("existing", {}).items():
            source = self.input_of(name)
            moment = os.stat(self.path(source)).st_mtime + (
                TEN_SECONDS if age == "fresh" else -TEN_SECONDS)
            self.write(name, OLD_OUTPUT, moment)
        for name, contents in case.get("stale", {}).items():
            self.write(self.expand(name), contents.encode())
        for name in case.get("unchanged", []):
            self.snapshot[name] = self.read(name)
        for name, mode in case.get("modes", {}).items():
            os.chmod(self.path(name), int(mode, 8))

    def unlock(self):
        """Gives back the permissions that `modes` took, so that the tree can be removed."""
        for name in self.case.get("modes", {}):
            os.chmod(self.path(name), 0o755)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def input_of(self, output):
        return next(s for s, t in self.case["plan"] if t == output)

    def call(self):
        """The call of the case: inputs, output folder and options."""
        case = self.case
        return {"inputs": case["inputs"], "output": case.get("output", "out"),
                "suffix": case.get("suffix", ".txt"),
                "skip_existing": case.get("skip_existing", False),
                "workers": case.get("workers", 1), "write_limit": case.get("write_limit")}

    # What happens during the run.

    def replace_input(self, name, document_name):
        """Moves another document over the input, dated 10 s before the one it replaces."""
        path = self.path(name)
        moment = os.stat(path).st_mtime - TEN_SECONDS
        self.write(name + ".new", document(self.table, document_name), moment)
        os.replace(path + ".new", path)

    # After the run.

    def check(self, reported, reference, allowed=()):
        """Checks everything the case promises after its run. `allowed` lists temporaries
        that may stay (none, but for a runner that knows better)."""
        case = self.case
        pairs = [[i, o] for i, o, _ in reported]
        interrupted = case.get("during", {}).get("interrupt", False)
        if interrupted:  # what was reported before the interrupt, if anything
            assert pairs == case["plan"][:len(pairs)], reported
        elif "plan" in case:
            assert pairs == case["plan"], reported
        codes = {o: c for _, o, c in reported}
        for output, (code, left) in case.get("outcomes", {}).items():
            if not (interrupted and output not in codes):
                assert codes.get(output) == code, (output, codes.get(output), code)
            self.check_left(output, left, reference)
        for name in case.get("absent", []):
            assert not os.path.lexists(self.path(name)), name + " exists"
        for name, data in self.snapshot.items():
            assert self.read(name) == data, name + " changed"
        for name in case.get("removed", []):
            assert not os.path.lexists(self.path(self.expand(name))), name + " was not removed"
        kept = [self.expand(name) for name in case.get("kept", [])]
        for name in kept:
            assert os.path.exists(self.path(name)), name + " was removed"
        left = [n for n in relative_paths(self.folder) if MARKER in n and n not in kept]
        assert [n for n in left if n not in allowed] == [], "temporaries left: %s" % left

    def check_left(self, output, left, reference):
        path = self.path(output)
        source = self.path(self.input_of(output))
        is_file = os.path.isfile(path) or os.path.islink(path)
        if left == "absent" or (left == "whole-or-absent" and not is_file):
            assert not is_file, output + " is there"
            return
        assert os.path.isfile(path), output + " is missing"
        if left == "skipped":
            assert self.read(output) == OLD_OUTPUT, output + " was converted"
            return
        dated_before = os.stat(path).st_mtime <= os.stat(source).st_mtime - 0.5
        if left == "current":
            assert self.read(output) == reference(source) or dated_before, (
                output + " hides the input that replaced the one converted")
            return
        assert self.read(output) == reference(source), output + " is not the conversion"
        if left == "older":
            assert dated_before, output + " is not dated before its input"
        elif left == "kept":
            assert os.stat(path).st_mtime >= os.stat(source).st_mtime, (
                output + " is dated before its input")

    def prepare_resume(self):
        """Makes the changes of the case's resume; returns the inputs to be converted again."""
        resume = self.case["resume"]
        later = time.time() + TEN_SECONDS
        for name in resume.get("touch", []):
            os.utime(self.path(name), (later, later))
        for name, document_name in resume.get("replace", {}).items():
            self.write(name, document(self.table, document_name), later)
        for name in resume.get("remove", []):
            os.unlink(self.path(name))
        return resume["again"]

    def check_resume(self, first, again):
        """The inputs converted by the resume (`again`, in order) against the case, and,
        when nothing changed between the runs, against the resume column of the codes."""
        resume = self.case["resume"]
        assert again == resume["again"], again
        if not (resume.get("touch") or resume.get("replace") or resume.get("remove")):
            rules = result_rules()
            for source, _, code in first:
                assert (rules[code][1] == "again") == (source in again), (source, code)


def remove_tree(folder):
    for top, folders, _ in os.walk(folder):
        for name in folders:
            try:
                os.chmod(os.path.join(top, name), 0o755)
            except OSError:
                pass
    shutil.rmtree(folder, True)
