"""Batch mode of vintrel-convert, driven through the built tool on temporary trees.

    python3 batch_test.py TOOL [unittest arguments]

Each conversion of a batch is compared byte for byte with the two-operand form on the same
input, so these tests check where outputs land and what the batch reports, not the markup.
"""

import errno
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import process_events

TOOL = None
CORPUS = None

HELLO = b"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20\\b Hi\\b0 !\\par}"
UNBALANCED = b"x}"  # result 1, the output keeps "x"
UNCLOSED = b"{\\rtf1 {open"  # result 3


def big_document(seed, size):
    """An RTF document of about `size` bytes: paragraphs of formatted runs and a table."""
    parts = [b"{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Arial;}}"
             b"{\\colortbl;\\red200\\green0\\blue0;}\\f0\\fs24 "]
    total = 0
    n = seed
    while total < size:
        n = (n * 1103515245 + 12345) & 0x7FFFFFFF
        chunk = (b"\\pard\\plain\\f%d\\fs%d {\\b bold %d} plain text \\'e9t\\'e9 "
                 b"{\\i italic}\\cf1 red\\cf0 more words here\\par\n"
                 % (n % 2, 16 + n % 20, n))
        if n % 7 == 0:
            chunk += (b"\\trowd\\cellx1000\\cellx2000 \\intbl a%d\\cell b\\cell\\row\\pard\n" % n)
        parts.append(chunk)
        total += len(chunk)
    parts.append(b"}")
    return b"".join(parts)


def log_skip(name, reason):
    path = os.environ.get("VINTREL_CI_SKIPS")
    if path:
        with open(path, "a") as skips:
            skips.write("%s: %s\n" % (name, reason))


def threads_of_user(uid):
    """How many threads the user with that id runs now (what RLIMIT_NPROC counts)."""
    count = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.stat("/proc/" + pid).st_uid == uid:
                count += len(os.listdir("/proc/%s/task" % pid))
        except OSError:  # the process ended meanwhile
            pass
    return count


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, **kwargs):
    """Runs the tool; paths may be bytes. Returns the completed process, stderr as text."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("timeout", 120)
    done = subprocess.run([TOOL] + list(args), **kwargs)
    done.stderr = (done.stderr or b"").decode("utf-8", "replace")
    return done


def open_fifo(path, tool, seconds=30):
    """Opens a FIFO for writing once the tool has opened it for reading; fails if the tool
    ends or the time runs out first, rather than blocking for ever."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            if tool.poll() is not None:
                raise AssertionError("the tool ended before opening %s" % path)
            time.sleep(0.01)
            continue
        os.set_blocking(fd, True)
        return os.fdopen(fd, "wb")
    raise AssertionError("the tool did not open %s" % path)


def parse_report(path):
    """Every line of the report as a JSON object; fails on anything that is not one."""
    with open(path, "rb") as f:
        data = f.read()
    # The report is UTF-8 whatever bytes the paths hold.
    text = data.decode("utf-8")
    lines = text.split("\n")
    assert lines[-1] == "", "the report does not end with a newline"
    return [json.loads(line) for line in lines[:-1]]


def exact_path(entry, field):
    """The exact bytes of a path in a report entry, from its hexadecimal copy when given."""
    if field + "_hex" in entry:
        return bytes.fromhex(entry[field + "_hex"])
    return entry[field].encode("utf-8")


class ReportHold:
    """A report written into a FIFO that is kept full: the batch (with -j 1) stops at the
    report line of its first file, the file counted as done, until release()."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.filler = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        self.filled = 0
        for size in (4096, 1):
            while True:
                try:
                    self.filled += os.write(self.filler, b"\n" * size)
                except BlockingIOError:
                    break
        self.data = b""
        self.drain = None

    def release(self):
        os.close(self.filler)
        os.set_blocking(self.reader, True)

        def drain():
            while True:
                chunk = os.read(self.reader, 65536)
                if not chunk:
                    break
                self.data += chunk
            os.close(self.reader)

        self.drain = threading.Thread(target=drain)
        self.drain.start()

    def wait_held(self, tool):
        """Waits until the tool is held: a thread of it blocked writing the report, and its
        main thread waiting for the workers (in a futex call), between two redraws of the
        progress line."""
        pid = tool.pid

        def held():
            fd = process_events.descriptor_of(pid, self.path)
            return fd is not None and process_events.blocked_in(pid, pid, "futex") and any(
                process_events.blocked_in(pid, tid, "write", fd)
                for tid in process_events.threads(pid) if tid != pid)

        process_events.wait_for(held, "the tool held on its report %s" % self.path, tool)

    def lines(self):
        """The report's lines once the tool has closed it."""
        self.drain.join(60)
        return [json.loads(line) for line in self.data[self.filled:].decode().splitlines()]


class TreeTest(unittest.TestCase):
    """A temporary folder to work in, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vintrel-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def reference(self, input_path):
        """The two-operand conversion of a file: its output bytes and exit status."""
        out = self.path("reference.out")
        if os.path.exists(out):
            os.unlink(out)
        done = run([input_path, out])
        return (read(out) if os.path.exists(out) else None), done.returncode

    def assert_same_as_single(self, pairs):
        for input_path, output_path in pairs:
            expected, _ = self.reference(input_path)
            self.assertEqual(read(output_path), expected, output_path)

    def files_under(self, root):
        found = []
        for folder, _, names in os.walk(root):
            found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
        return sorted(found)


class WhereOutputsGo(TreeTest):
    """Folders walked for .rtf in any case, outputs mirroring them, links to folders not
    followed, files given alone landing in DIR; each output equal to the single conversion."""

    def test_folder_and_files(self):
        write(self.path("in", "a.rtf"), HELLO)
        write(self.path("in", "sub", "deep", "B.RTF"), big_document(1, 20000))
        write(self.path("in", "sub", "notes.txt"), b"not rtf")
        write(self.path("in", "sub", "x.rtf.bak"), HELLO)
        write(self.path("in", "with space.Rtf"), HELLO)
        write(self.path("other", "linked.rtf"), UNCLOSED)
        os.symlink(self.path("other"), self.path("in", "folder-link"))
        os.symlink(self.path("other", "linked.rtf"), self.path("in", "file-link.rtf"))
        write(self.path("alone", "single.rtf"), big_document(2, 5000))
        write(self.path("alone", "plain-name"), HELLO)

        done = run(["-o", self.path("out"), self.path("in"), self.path("alone", "single.rtf"),
                    self.path("alone", "plain-name")])
        # linked.rtf is unclosed (result 3), so the batch fails but goes on.
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(self.files_under(self.path("out")),
                         ["a.txt", "file-link.txt", "plain-name.txt", "single.txt",
                          os.path.join("sub", "deep", "B.txt"), "with space.txt"])
        self.assert_same_as_single([
            (self.path("in", "a.rtf"), self.path("out", "a.txt")),
            (self.path("in", "sub", "deep", "B.RTF"), self.path("out", "sub", "deep", "B.txt")),
            (self.path("in", "file-link.rtf"), self.path("out", "file-link.txt")),
            (self.path("alone", "single.rtf"), self.path("out", "single.txt")),
            (self.path("alone", "plain-name"), self.path("out", "plain-name.txt")),
        ])
        self.assertIn("'%s': the input ended with groups still open (ResultUnclosedGroup, 3)"
                      % self.path("in", "file-link.rtf"), done.stderr)
        self.assertRegex(done.stderr, r"5 converted, 0 skipped, 1 failed \(ResultUnclosedGroup 1\); "
                                      r"[0-9.]+ MB in [0-9.]+ s, [0-9.]+ MB/s\n$")

    def test_suffix_and_corpus(self):
        if not CORPUS:
            log_skip("cli corpus batch", "no ../shared/corpus/public folder")
            self.skipTest("no corpus folder")
        names = sorted(os.listdir(CORPUS))[:40]
        done = run(["--suffix", ".markup", "-j", "3", "-o", self.path("out"), CORPUS])
        self.assertIn(done.returncode, (0, 1), done.stderr)
        rtf = [n for n in sorted(os.listdir(CORPUS)) if n.lower().endswith(".rtf")]
        self.assertEqual(len(self.files_under(self.path("out"))), len(rtf))
        self.assert_same_as_single(
            (os.path.join(CORPUS, n), self.path("out", n[:-4] + ".markup"))
            for n in names if n.lower().endswith(".rtf"))

    def test_awkward_names(self):
        names = [b"space in name.rtf", b"new\nline.rtf", b"latin1-\xe9t\xe9.rtf",
                 "utf8-\u00e9t\u00e9.rtf".encode("utf-8"), b"quote'and\\slash.rtf"]
        root = os.fsencode(self.path("in"))
        for name in names:
            write(os.path.join(root, name), HELLO)
        report = self.path("report.jsonl")
        done = run(["--report", report, "-o", self.path("out"), self.path("in")])
        self.assertEqual(done.returncode, 0, done.stderr)
        out = os.fsencode(self.path("out"))
        self.assertEqual(sorted(os.listdir(out)), sorted(n[:-4] + b".txt" for n in names))
        for name in names:
            self.assertEqual(read(os.path.join(out, name[:-4] + b".txt")),
                             self.reference(os.path.join(root, name))[0])
        entries = parse_report(report)
        self.assertEqual(sorted(exact_path(e, "input") for e in entries),
                         sorted(os.path.join(root, n) for n in names))
        for entry in entries:
            self.assertEqual(os.path.exists(exact_path(entry, "output")), True)
            # Each byte that is not UTF-8 reads back as the Latin-1 character of its value.
            if "input_hex" in entry:
                self.assertTrue(entry["input"].encode("latin-1").endswith(b"-\xe9t\xe9.rtf"))
        self.assertEqual(sum("input_hex" in e for e in entries), 1)

    def test_empty_folder(self):
        os.mkdir(self.path("empty"))
        report = self.path("report.jsonl")
        done = run(["--report", report, "-o", self.path("out"), self.path("empty")])
        self.assertEqual(done.returncode, 0)
        self.assertIn("nothing to do", done.stderr)
        self.assertEqual(read(report), b"")


class Collisions(TreeTest):
    """Outputs equal ignoring case, or naming an input, are refused before anything is
    written, naming both inputs."""

    def check_refused(self, args, named):
        done = run(args)
        self.assertEqual(done.returncode, 64, done.stderr)
        for name in named:
            self.assertIn("'%s'" % name, done.stderr)
        self.assertIn("nothing was converted", done.stderr)
        return done

    def test_refusals(self):
        write(self.path("case", "x.rtf"), HELLO)
        write(self.path("case", "X.RTF"), HELLO)
        write(self.path("one", "letter.rtf"), HELLO)
        write(self.path("two", "letter.rtf"), HELLO)
        write(self.path("two", "other.rtf"), HELLO)
        cases = [
            ("case only", [self.path("case")],
             [self.path("case", "x.rtf"), self.path("case", "X.RTF")]),
            ("one name from two folders",
             [self.path("one", "letter.rtf"), self.path("two", "letter.rtf")],
             [self.path("one", "letter.rtf"), self.path("two", "letter.rtf")]),
        ]
        for name, inputs, named in cases:
            with self.subTest(name):
                self.check_refused(["-o", self.path("out")] + inputs, named)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_output_names_an_input(self):
        write(self.path("in", "a.rtf"), HELLO)
        write(self.path("in", "B.RTF"), UNBALANCED)
        before = {n: read(self.path("in", n)) for n in os.listdir(self.path("in"))}
        # a.rtf would be written over itself; B.RTF would become B.rtf, the same file on a
        # file system that ignores case.
        self.check_refused(["--suffix", ".rtf", "-o", self.path("in"), self.path("in")],
                           [self.path("in", "a.rtf"), self.path("in", "B.RTF")])
        self.assertEqual({n: read(self.path("in", n)) for n in os.listdir(self.path("in"))},
                         before)
        # Through a link to the folder, the names differ but the file is the same.
        os.symlink(self.path("in"), self.path("link"))
        done = self.check_refused(["--suffix", ".rtf", "-o", self.path("link"),
                                   self.path("in", "a.rtf")], [self.path("in", "a.rtf")])
        self.assertIn("is the same file as the input", done.stderr)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import batch_rules  # noqa: E402  (tests/batch_rules.py)

NOBODY = 65534


class Rulebook(TreeTest):
    """The rules of converting many files, tests/batch-rules.json, through the tool: each
    case's tree built in a folder of its own, the tool run there with the case's call, and
    what it left checked. Cases that set modes run the tool as nobody when this runs as root,
    for whom permissions do not bind."""

    def args(self, tree, skip_existing=False):
        call = tree.call()
        tool = tree.case.get("tool", {})
        report = tool.get("report", "report.jsonl")
        args = ["-j", str(call["workers"]), "--report", report, "-o", call["output"],
                "--suffix", call["suffix"]]
        if call["skip_existing"] or skip_existing:
            args.append("--skip-existing")
        if "list" in tool:
            write(tree.path("list"), "".join(p + "\n" for p in tool["list"]).encode())
            args += ["--files-from", "list"]
        return args + ["--"] + call["inputs"], report

    def start(self, tree, args):
        limit = tree.call()["write_limit"]
        as_nobody = os.geteuid() == 0 and "modes" in tree.case

        def child():
            if limit:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            if as_nobody:
                os.setgid(NOBODY)
                os.setgroups([])
                os.setuid(NOBODY)

        return subprocess.Popen([TOOL] + args, cwd=tree.folder, preexec_fn=child,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run_tool(self, tree, skip_existing=False):
        """Runs the case's call; returns the exit status, standard error and the report."""
        args, report = self.args(tree, skip_existing)
        tool = self.start(tree, args)
        self.addCleanup(tool.kill)
        during = tree.case.get("during")
        if during:
            self.while_converting(tree, tool, during)
        _, err = tool.communicate(timeout=120)
        err = err.decode("utf-8", "replace")
        if tool.returncode == 64 or not os.path.exists(tree.path(report)):
            return tool.returncode, err, None
        return tool.returncode, err, parse_report(tree.path(report))

    def while_converting(self, tree, tool, during):
        """Stops the tool once the input of `during` is being converted (its temporary is
        there), does what the case says, and lets the tool go on."""
        output = next(o for i, o in tree.case["plan"] if i == during["input"])
        folder, name = os.path.split(tree.path(output))
        prefix = "." + name + batch_rules.MARKER

        def converting():
            return os.path.isdir(folder) and any(n.startswith(prefix) for n in os.listdir(folder))

        end = time.time() + 60
        while time.time() < end and tool.poll() is None:
            if converting():
                tool.send_signal(signal.SIGSTOP)
                if converting():
                    break
                tool.send_signal(signal.SIGCONT)
            time.sleep(0.001)
        else:
            self.fail("%s was never seen being converted" % during["input"])
        if "replace" in during:
            tree.replace_input(during["input"], during["replace"])
        if during.get("interrupt"):
            tool.send_signal(signal.SIGINT)
        tool.send_signal(signal.SIGCONT)

    def reference(self, input_path):
        return TreeTest.reference(self, input_path)[0]

    def check_case(self, table, case, folder):
        tree = batch_rules.Tree(table, case, folder)
        tree.build()
        self.addCleanup(tree.unlock)
        if os.geteuid() == 0 and "modes" in case:
            os.chmod(self.dir, 0o755)
            for top, folders, names in os.walk(folder):
                for name in folders + names:
                    os.lchown(os.path.join(top, name), NOBODY, NOBODY)
            os.chown(folder, NOBODY, NOBODY)
        before = self.files_under(folder)
        status, err, entries = self.run_tool(tree)
        if "refused" in case:
            self.assertEqual(status, case.get("status", 64), err)
            lines = [line[len("vintrel-convert: "):] for line in err.splitlines()
                     if line.startswith("vintrel-convert: ")]
            if case.get("status", 64) != 64:
                lines = lines[:-1]  # the summary of a run that converted nothing
            self.assertEqual(lines, case["refused"])
            self.assertEqual(self.files_under(folder), before, "a refused batch wrote")
            return
        self.assertIsNotNone(entries, err)
        reported = [(e["input"], e["output"], None if e["status"] == "skipped" else e["result"])
                    for e in entries]
        codes = [c for _, _, c in reported]
        expected = 0 if all(c in (0, None) for c in codes) else 1
        if case.get("during", {}).get("interrupt"):
            expected = 130
        self.assertEqual(status, case.get("status", expected), err)
        tree.check(reported, self.reference)
        if "resume" in case:
            tree.prepare_resume()
            status, err, entries = self.run_tool(tree, skip_existing=True)
            self.assertIsNotNone(entries, err)
            tree.check_resume(reported, [e["input"] for e in entries if e["status"] != "skipped"])

    def test_rulebook(self):
        table = batch_rules.load()
        for number, case in enumerate(table["cases"]):
            with self.subTest(case["name"]):
                reason = batch_rules.skip_reason(case, "tool")
                if reason is not None:
                    log_skip("cli rulebook: " + case["name"], reason)
                    self.skipTest(reason)
                folder = self.path("case-%d" % number)
                os.makedirs(folder)
                self.check_case(table, case, folder)


class Lists(TreeTest):
    """--files-from reads paths one a line or NUL-separated, from a file or standard input,
    skipping blank entries; relative paths keep their folders under DIR."""

    def setUp(self):
        super().setUp()
        write(self.path("tree", "a", "one.rtf"), HELLO)
        write(self.path("tree", "b", "two.rtf"), big_document(3, 3000))
        write(self.path("tree", "b", "new\nline.rtf"), HELLO)

    def test_lines_with_blanks(self):
        write(self.path("list"), b"\ntree/a/one.rtf\n\n\n./tree/b//two.rtf\n\n")
        done = run(["--files-from", self.path("list"), "-o", self.path("out")], cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.files_under(self.path("out")),
                         [os.path.join("tree", "a", "one.txt"), os.path.join("tree", "b", "two.txt")])
        self.assert_same_as_single([(self.path("tree", "b", "two.rtf"),
                                     self.path("out", "tree", "b", "two.txt"))])

    def test_find_print0_on_standard_input(self):
        listing = subprocess.run(["find", "tree", "-name", "*.rtf", "-print0"], cwd=self.dir,
                                 stdout=subprocess.PIPE, check=True).stdout
        listing += b"\0\0" + os.fsencode(self.path("tree", "a", "one.rtf")) + b"\0"
        done = run(["-0", "--files-from", "-", "-o", "out", "--report", "r.jsonl"], cwd=self.dir,
                   input=listing, stdin=None)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The absolute path lands directly in DIR.
        self.assertEqual(self.files_under(self.path("out")),
                         ["one.txt", os.path.join("tree", "a", "one.txt"),
                          os.path.join("tree", "b", "new\nline.txt"),
                          os.path.join("tree", "b", "two.txt")])
        self.assertEqual(len(parse_report(self.path("r.jsonl"))), 4)

    def test_list_and_operands_collide(self):
        write(self.path("list"), b"tree/a/one.rtf\n")
        done = run(["--files-from", "list", "-o", "out", "tree"], cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        # A folder given as INPUT mirrors from its own root, so tree/a/one.rtf lands as
        # out/a/one.txt and the listed one as out/tree/a/one.txt: no collision.
        self.assertIn(os.path.join("a", "one.txt"), self.files_under(self.path("out")))


    def test_long_list_is_not_held_in_memory(self):
        if os.environ.get("VINTREL_CLI_SANITIZED"):
            log_skip("cli peak memory of a long list", "a sanitizer build keeps freed memory")
            self.skipTest("sanitizer build")
        # Paths of 1000 bytes that name nothing: every one fails to open, quickly. Held in
        # memory, 90,000 more of them would add 90 MB; kept in the job list's temporary file,
        # only the few dozen bytes per path of the collision check remain.
        folder = "/" + "/".join(["n" * 200] * 4)

        def peak_kib(count):
            listing = self.path("list-%d" % count)
            with open(listing, "wb") as f:
                for i in range(count):
                    f.write(("%s/%0180d.rtf\n" % (folder, i)).encode())
            with open(self.path("errors"), "wb") as errors:
                tool = subprocess.Popen([TOOL, "--files-from", listing, "-o", self.path("out")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=errors)
                _, status, usage = os.wait4(tool.pid, 0)
            tool.returncode = os.waitstatus_to_exitcode(status)
            with open(self.path("errors"), "rb") as errors:
                errors.seek(-300, os.SEEK_END)
                self.assertIn(b"%d failed (ResultInputOpenFailed %d)" % (count, count),
                              errors.read())
            return usage.ru_maxrss

        small, large = peak_kib(10000), peak_kib(100000)
        self.assertLess(large - small, 90000 * 1000 * 0.3 / 1024, (small, large))


class FailuresAndReport(TreeTest):
    """A failure never stops the batch; the report holds one object per input with the
    result's number and name, bytes and seconds; the exit status is 1."""

    def test_report_and_failures(self):
        write(self.path("in", "1-good.rtf"), HELLO)
        write(self.path("in", "2-unbalanced.rtf"), UNBALANCED)
        write(self.path("in", "3-unclosed.rtf"), UNCLOSED)
        write(self.path("in", "4-good.rtf"), big_document(4, 4000))
        os.mkdir(self.path("in", "5-folder.rtf"))  # a folder: walked, not an input
        missing = self.path("missing.rtf")
        report = self.path("report.jsonl")
        done = run(["-j", "2", "--report", report, "-o", self.path("out"), self.path("in"),
                    missing])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("'%s': No such file or directory (ResultInputOpenFailed, 8)" % missing,
                      done.stderr)
        entries = {os.path.basename(e["input"]): e for e in parse_report(report)}
        expected = {"1-good.rtf": (0, "ResultOk", "converted"),
                    "2-unbalanced.rtf": (1, "ResultUnbalancedClose", "failed"),
                    "3-unclosed.rtf": (3, "ResultUnclosedGroup", "failed"),
                    "4-good.rtf": (0, "ResultOk", "converted"),
                    "missing.rtf": (8, "ResultInputOpenFailed", "failed")}
        self.assertEqual({k: (e["result"], e["name"], e["status"]) for k, e in entries.items()},
                         expected)
        for name, entry in entries.items():
            self.assertIsInstance(entry["seconds"], float)
            if name != "missing.rtf":
                self.assertEqual(entry["bytes"], os.path.getsize(entry["input"]))
                # What the call wrote stays, as in the two-operand form.
                self.assertEqual(read(entry["output"]), self.reference(entry["input"])[0])
        self.assertFalse(os.path.exists(entries["missing.rtf"]["output"]))
        self.assertIn("2 converted, 0 skipped, 3 failed (ResultUnbalancedClose 1, "
                      "ResultUnclosedGroup 1, ResultInputOpenFailed 1)", done.stderr)

    def test_output_folder_cannot_be_created(self):
        write(self.path("in", "a.rtf"), HELLO)
        write(self.path("a-file"), b"")
        done = run(["-o", self.path("a-file", "out"), self.path("in")])
        self.assertEqual(done.returncode, 64)
        self.assertIn("cannot create folder '%s': Not a directory" % self.path("a-file", "out"),
                      done.stderr)

    def test_write_failure_goes_on(self):
        # A file-size limit makes writes beyond it fail (EFBIG) as a full disk would.
        write(self.path("in", "a-small.rtf"), HELLO)
        write(self.path("in", "b-big.rtf"), big_document(5, 400000))
        write(self.path("in", "c-small.rtf"), HELLO)
        report = self.path("report.jsonl")

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        done = run(["-j", "1", "--report", report, "-o", self.path("out"), self.path("in")],
                   preexec_fn=limit)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("'%s': File too large; the partial output was removed "
                      "(ResultOutputWriteFailed, 10)" % self.path("out", "b-big.txt"), done.stderr)
        entries = {os.path.basename(e["input"]): e for e in parse_report(report)}
        self.assertEqual({k: e["result"] for k, e in entries.items()},
                         {"a-small.rtf": 0, "b-big.rtf": 10, "c-small.rtf": 0})
        self.assertEqual(entries["b-big.rtf"]["reason"],
                         "File too large; the partial output was removed")
        # An output cut short is not kept under its name, nor as a temporary file.
        self.assertEqual(self.files_under(self.path("out")), ["a-small.txt", "c-small.txt"])
        done = run(["--skip-existing", "--report", report, "-o", self.path("out"),
                    self.path("in")])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("1 converted, 2 skipped, 0 failed", done.stderr)
        self.assert_same_as_single([(self.path("in", "b-big.rtf"), self.path("out", "b-big.txt"))])

    def test_full_disk(self):
        if os.geteuid() != 0:
            log_skip("cli full disk", "mounting a small tmpfs needs root")
            self.skipTest("mounting a small tmpfs needs root")
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            log_skip("cli full disk", "mount -t tmpfs failed: %s" % mounted.stderr.decode().strip())
            self.skipTest("mount failed")
        self.addCleanup(subprocess.run, ["umount", disk])
        write(self.path("in", "a-small.rtf"), HELLO)
        write(self.path("in", "b-big.rtf"), big_document(6, 2000000))
        write(self.path("in", "c-small.rtf"), HELLO)
        report = self.path("report.jsonl")
        done = run(["-j", "1", "--report", report, "-o", os.path.join(disk, "out"),
                    self.path("in")])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("No space left on device; the partial output was removed "
                      "(ResultOutputWriteFailed, 10)", done.stderr)
        results = {os.path.basename(e["input"]): e["result"] for e in parse_report(report)}
        self.assertEqual(results, {"a-small.rtf": 0, "b-big.rtf": 10, "c-small.rtf": 0})
        # The partial output was removed, which left room for the next file.
        self.assertEqual(self.files_under(os.path.join(disk, "out")), ["a-small.txt", "c-small.txt"])

    def test_unreadable(self):
        if os.geteuid() == 0:
            log_skip("cli permission denied", "running as root, who may read any file")
            self.skipTest("root may read any file")
        write(self.path("in", "a.rtf"), HELLO)
        write(self.path("in", "locked", "b.rtf"), HELLO)
        write(self.path("in", "c.rtf"), HELLO)
        os.chmod(self.path("in", "c.rtf"), 0)
        os.chmod(self.path("in", "locked"), 0)
        self.addCleanup(os.chmod, self.path("in", "locked"), 0o755)
        done = run(["-o", self.path("out"), self.path("in")])
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot read folder '%s': Permission denied" % self.path("in", "locked"),
                      done.stderr)
        self.assertIn("'%s': Permission denied (ResultInputOpenFailed, 8)"
                      % self.path("in", "c.rtf"), done.stderr)
        self.assertTrue(os.path.exists(self.path("out", "a.txt")))
        # The two-operand form says the same.
        done = run([self.path("in", "c.rtf"), self.path("c.txt")])
        self.assertEqual(done.returncode, 8)
        self.assertIn("Permission denied", done.stderr)


class Resuming(TreeTest):
    """--skip-existing skips an input whose output exists and is not older than it."""

    def test_skip_existing(self):
        for name in ("a", "b", "c"):
            write(self.path("in", name + ".rtf"), HELLO)
        self.assertEqual(run(["-o", self.path("out"), self.path("in")]).returncode, 0)
        # b changes after its conversion; c's output was removed.
        later = time.time() + 10
        os.utime(self.path("in", "b.rtf"), (later, later))
        os.unlink(self.path("out", "c.txt"))
        write(self.path("out", "a.txt"), b"kept")
        report = self.path("report.jsonl")
        done = run(["--skip-existing", "--report", report, "-o", self.path("out"),
                    self.path("in")])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("2 converted, 1 skipped, 0 failed", done.stderr)
        statuses = {os.path.basename(e["input"]): (e["status"], e["result"])
                    for e in parse_report(report)}
        self.assertEqual(statuses, {"a.rtf": ("skipped", None), "b.rtf": ("converted", 0),
                                    "c.rtf": ("converted", 0)})
        self.assertEqual(read(self.path("out", "a.txt")), b"kept")


class ExitStatuses(TreeTest):
    """0, 1 and 64; 130 and 143 are checked with the interruptions."""

    def test_statuses(self):
        write(self.path("ok", "a.rtf"), HELLO)
        write(self.path("bad", "a.rtf"), UNBALANCED)
        out = self.path("out")
        cases = [
            ("all converted", ["-o", out, self.path("ok")], 0),
            ("one failed", ["-o", self.path("out2"), self.path("bad")], 1),
            ("no inputs", ["-o", out], 64),
            ("no jobs", ["-j", "0", "-o", out, self.path("ok")], 64),
            ("jobs not a number", ["--jobs=2x", "-o", out, self.path("ok")], 64),
            ("null without list", ["-0", "-o", out, self.path("ok")], 64),
            ("list missing", ["--files-from", self.path("nope"), "-o", out], 1),
            ("dash input", ["-o", out, "-"], 64),
            ("suffix with a folder", ["--suffix", "x/y", "-o", out, self.path("ok")], 64),
            ("unknown option", ["-o", out, "--frobnicate", self.path("ok")], 64),
            ("missing value", ["-o"], 64),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                done = run(args)
                self.assertEqual(done.returncode, status, done.stderr)
                if status == 64:
                    self.assertIn("Try 'vintrel-convert --help'", done.stderr)

    def test_quiet(self):
        write(self.path("ok", "a.rtf"), HELLO)
        done = run(["-q", "-o", self.path("out"), self.path("ok")])
        self.assertEqual((done.returncode, done.stderr), (0, ""))


class Interruptions(TreeTest):
    """A conversion blocked on a FIFO holds the batch at a known point: the signal arrives
    while it runs, and the outputs are checked for being whole or absent."""

    def start_converting(self, before, after, jobs="1", extra=(), prepare=None):
        """Starts a batch of `before` documents, one large document, then `after` documents,
        and returns once the large one is being converted, the tool stopped (SIGSTOP) with its
        temporary file present: a signal sent now arrives in the middle of that file."""
        inputs = []
        for i in range(before):
            inputs.append(self.path("in", "a%03d.rtf" % i))
            write(inputs[-1], big_document(10 + i, 30000))
        inputs.append(self.path("in", "large.rtf"))
        write(inputs[-1], big_document(7, 30000000))
        for i in range(after):
            inputs.append(self.path("in", "z%03d.rtf" % i))
            write(inputs[-1], big_document(100 + i, 30000))
        self.report = self.path("report.jsonl")
        child = prepare() if prepare is not None else None
        self.tool = subprocess.Popen(
            [TOOL, "-j", jobs, "--report", self.report, "-o", self.path("out")] + list(extra) +
            inputs, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=child)
        self.addCleanup(self.tool.kill)
        end = time.time() + 60
        while time.time() < end and self.tool.poll() is None:
            if any(n.startswith(".large.txt.") for n in self.temporaries()):
                self.tool.send_signal(signal.SIGSTOP)
                if any(n.startswith(".large.txt.") for n in self.temporaries()):
                    return
                self.tool.send_signal(signal.SIGCONT)
            time.sleep(0.001)
        self.tool.kill()
        self.fail("the large document was never seen being converted: %s"
                  % self.tool.communicate()[1].decode())

    def temporaries(self):
        if not os.path.isdir(self.path("out")):
            return []
        return [n for n in self.files_under(self.path("out")) if ".vintrel-tmp." in n]

    def check_whole(self):
        """Every file under its final name equals the single conversion of its input."""
        for name in self.files_under(self.path("out")):
            if ".vintrel-tmp." in name:
                continue
            self.assertEqual(read(self.path("out", name)),
                             self.reference(self.path("in", name[:-4] + ".rtf"))[0], name)

    def test_terminate_lets_the_running_file_finish(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig):
                self.setUp()
                self.start_converting(3, 5)
                self.tool.send_signal(sig)
                # Half-written: the output exists only under its temporary name, one that no
                # one else could have guessed.
                self.assertFalse(os.path.exists(self.path("out", "large.txt")))
                self.assertEqual(len(self.temporaries()), 1, self.files_under(self.path("out")))
                self.assertRegex(self.temporaries()[0],
                                 r"^\.large\.txt\.vintrel-tmp\.%d@%s\.[0-9a-f]{16}$"
                                 % (self.tool.pid, re.escape(batch_rules.host_in_names())))
                self.tool.send_signal(signal.SIGCONT)
                _, err = self.tool.communicate(timeout=60)
                err = err.decode()
                self.assertEqual(self.tool.returncode, status, err)
                self.assertIn("interrupted: 4 converted, 0 skipped, 0 failed", err)
                self.assertIn("5 not started", err)
                self.assertEqual(self.temporaries(), [])
                # The running file finished; none after it was started.
                self.assertEqual(self.files_under(self.path("out")),
                                 ["a000.txt", "a001.txt", "a002.txt", "large.txt"])
                self.assertEqual(len(parse_report(self.report)), 4)
                self.check_whole()

    def test_second_signal_ends_at_once(self):
        # Asked twice, the tool does not wait for the running file: it removes its temporary
        # file and ends with the status of the signal.
        for first, second, status in ((signal.SIGTERM, signal.SIGTERM, 143),
                                      (signal.SIGINT, signal.SIGINT, 130),
                                      (signal.SIGTERM, signal.SIGINT, 130)):
            with self.subTest(first=first, second=second):
                self.setUp()
                self.start_converting(1, 2)
                self.tool.send_signal(first)
                self.tool.send_signal(signal.SIGCONT)
                # The second is sent once the first has been handled: two signals of one kind
                # pending together count as one, and a second handled before the first would
                # end the run with the first one's status.
                process_events.stop_once_handled(self.tool, first)
                self.tool.send_signal(second)
                self.tool.send_signal(signal.SIGCONT)
                self.tool.communicate(timeout=60)
                self.assertEqual(self.tool.returncode, status)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(self.files_under(self.path("out")), ["a000.txt"])
                self.check_whole()

    def test_interrupted_while_reading_the_list(self):
        # Nothing is converted before the whole list is read: a signal while it waits on
        # standard input ends the run at once, with nothing written.
        reason = process_events.calls_known()
        if reason:
            log_skip("cli interrupted while reading the list", reason)
            self.skipTest(reason)
        write(self.path("in", "a.rtf"), HELLO)
        tool = subprocess.Popen([TOOL, "--files-from", "-", "-o", self.path("out")],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(tool.kill)
        tool.stdin.write(os.fsencode(self.path("in", "a.rtf")) + b"\n")
        tool.stdin.flush()
        # The line read and planned, the tool waits for more of the list.
        process_events.wait_for(
            lambda: process_events.unread(tool.stdin.fileno()) == 0 and
            process_events.blocked_in(tool.pid, tool.pid, "read", 0),
            "the tool reading standard input again after the first line", tool)
        tool.send_signal(signal.SIGTERM)
        # The list stays open: the tool must not wait for its end.
        self.assertEqual(tool.wait(timeout=30), 143)
        err = tool.stderr.read()
        tool.stdin.close()
        self.assertIn(b"interrupted: 0 converted, 0 skipped, 0 failed", err)
        self.assertIn(b"1 not started", err)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_killed_run_leaves_only_whole_files(self):
        self.start_converting(3, 3)
        self.tool.send_signal(signal.SIGKILL)
        self.tool.wait(timeout=60)
        self.tool.stdout.close()
        self.tool.stderr.close()
        self.assertNotIn("large.txt", self.files_under(self.path("out")))
        self.assertEqual(len(self.temporaries()), 1)
        self.check_whole()
        # The next run removes the temporary file left behind by the ended run and converts
        # what is missing.
        done = run(["--skip-existing", "-o", self.path("out"), self.path("in")])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("4 converted, 3 skipped, 0 failed", done.stderr)
        self.assertEqual(self.temporaries(), [])
        self.check_whole()

    def as_nobody(self):
        """Where this runs as root, for whom permissions do not bind, gives the tree to nobody
        and returns what makes the tool's process nobody's."""
        if os.geteuid() != 0:
            return None
        os.chown(self.dir, NOBODY, NOBODY)
        for top, folders, names in os.walk(self.dir):
            for name in folders + names:
                os.lchown(os.path.join(top, name), NOBODY, NOBODY)

        def become_nobody():
            os.setgid(NOBODY)
            os.setgroups([])
            os.setuid(NOBODY)

        return become_nobody

    def test_output_folder_made_read_only_mid_run(self):
        # The rename fails, and so does removing the temporary: the failure names it.
        self.start_converting(1, 0, prepare=self.as_nobody)
        temporary = self.temporaries()[0]
        os.chmod(self.path("out"), 0o555)
        self.addCleanup(os.chmod, self.path("out"), 0o755)
        self.tool.send_signal(signal.SIGCONT)
        _, err = self.tool.communicate(timeout=60)
        err = err.decode()
        self.assertEqual(self.tool.returncode, 1, err)
        entry = parse_report(self.report)[-1]
        self.assertEqual((entry["output"], entry["result"]), (self.path("out", "large.txt"), 9))
        left = "the temporary file '%s' cannot be removed: Permission denied" % self.path(
            "out", temporary)
        self.assertIn(left, entry["reason"])
        self.assertIn(left, err)

    def test_stale_temporary_that_cannot_be_removed_is_named(self):
        # In a folder shared with the sticky bit, another user's stale temporary cannot be
        # removed: the run says so and goes on.
        if os.geteuid() != 0:
            log_skip("cli stale temporary of another user",
                     "planting another user's file needs root")
            self.skipTest("needs root")
        write(self.path("in", "a.rtf"), HELLO)
        os.mkdir(self.path("out"))
        stale = ".a.txt.vintrel-tmp.%d@%s.0123abcd" % (batch_rules.ended_process(),
                                                        batch_rules.host_in_names())
        child = self.as_nobody()
        os.chown(self.path("out"), 0, 0)
        os.chmod(self.path("out"), 0o1777)
        write(self.path("out", stale), b"root's")
        done = run(["-o", self.path("out"), self.path("in")], preexec_fn=child)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("cannot remove '%s', the temporary file of an ended run: Operation not "
                      "permitted" % self.path("out", stale), done.stderr)
        self.assertTrue(os.path.exists(self.path("out", stale)))
        self.assertEqual(read(self.path("out", "a.txt")),
                         self.reference(self.path("in", "a.rtf"))[0])

    def test_signals_at_random_times(self):
        # Larger documents, a signal part-way through: whatever the moment, no file under its
        # final name is partial. The signal goes once a share of the outputs is there, and lands
        # wherever the conversions then running are.
        for i in range(60):
            write(self.path("in", "d%03d.rtf" % i), big_document(200 + i, 400000))
        self.assertEqual(run(["-j", "1", "-o", self.path("whole"), self.path("in")]).returncode, 0)

        def final():
            return [n for n in self.files_under(self.path("out")) if ".vintrel-tmp." not in n]

        cut_short = 0
        for sig in (signal.SIGKILL, signal.SIGTERM):
            for written in (12, 30, 48):
                with self.subTest(signal=sig, written=written):
                    shutil.rmtree(self.path("out"), True)
                    tool = subprocess.Popen([TOOL, "-j", "2", "-o", self.path("out"),
                                             self.path("in")], stderr=subprocess.DEVNULL,
                                            stdin=subprocess.DEVNULL)
                    self.addCleanup(tool.kill)
                    process_events.wait_for(lambda: len(final()) >= written,
                                            "%d outputs written" % written, tool)
                    tool.send_signal(sig)
                    status = tool.wait(timeout=60)
                    self.assertIn(status, (-signal.SIGKILL, 143, 0))
                    names = final()
                    self.assertGreaterEqual(len(names), written)
                    if sig == signal.SIGTERM:
                        self.assertEqual(self.temporaries(), [])
                    for name in names:
                        self.assertEqual(read(self.path("out", name)),
                                         read(self.path("whole", name)), name)
                    cut_short += len(names) < 60
        self.assertGreater(cut_short, 0, "no run was interrupted before its end")


class Progress(TreeTest):
    """The progress line on a terminal: files done of the total, MB/s, failures and the time
    left, rewritten in place; none on a pipe unless --progress; none with -q."""

    def setUp(self):
        super().setUp()
        try:
            master, slave = pty.openpty()
        except OSError as error:
            log_skip("cli progress line", "no pseudo-terminal: %s" % error)
            self.skipTest("no pseudo-terminal")
        os.close(master)
        os.close(slave)

    def read_until(self, fd, pattern):
        return process_events.read_until(fd, pattern, "%r on the terminal" % pattern)

    def test_line_on_a_terminal(self):
        write(self.path("in", "a.rtf"), HELLO)
        write(self.path("in", "b.rtf"), UNBALANCED)
        write(self.path("in", "c.rtf"), HELLO)
        write(self.path("in", "d.rtf"), HELLO)
        hold = ReportHold(self.path("report.jsonl"))
        master, slave = pty.openpty()
        tool = subprocess.Popen([TOOL, "-j", "1", "--report", self.path("report.jsonl"), "-o",
                                 self.path("out")] +
                                [self.path("in", n) for n in ("b.rtf", "a.rtf", "c.rtf", "d.rtf")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        self.addCleanup(tool.kill)
        self.addCleanup(os.close, master)
        # Held on the report: one of four files done, failed, and after half a second the
        # estimate of the time left.
        seen = self.read_until(master, rb"\r1/4 files, [0-9.]+ MB/s, 1 failed, \d+:\d\d left")
        self.assertIn(b"b.rtf': a closing brace has no open group", seen)
        hold.release()
        seen += self.read_until(master, rb"3 converted, 0 skipped, 1 failed")
        self.assertEqual(tool.wait(timeout=30), 1)
        self.assertEqual(len(hold.lines()), 4)
        # The line is wiped before the summary.
        self.assertRegex(seen, rb"\r +\rvintrel-convert: 3 converted")

    def test_no_line_on_a_pipe_or_when_quiet(self):
        reason = process_events.calls_known()
        if reason:
            log_skip("cli no progress line on a pipe", reason)
            self.skipTest(reason)
        write(self.path("in", "a.rtf"), HELLO)
        write(self.path("in", "b.rtf"), HELLO)
        cases = [("pipe", [], subprocess.PIPE, False), ("forced", ["--progress"], subprocess.PIPE, True),
                 ("quiet terminal", ["-q"], "pty", False)]
        for name, args, stream, drawn in cases:
            with self.subTest(name):
                shutil.rmtree(self.path("out"), True)
                # The report holds the run until the tool waits between two redraws: at
                # least one redraw comes before the run ends.
                report = self.path("report-%s.jsonl" % name.replace(" ", "-"))
                hold = ReportHold(report)
                if stream == "pty":
                    master, slave = pty.openpty()
                    err = slave
                else:
                    err = subprocess.PIPE
                tool = subprocess.Popen([TOOL, "-j", "1", "--report", report, "-o",
                                         self.path("out")] + args + [self.path("in")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=err)
                self.addCleanup(tool.kill)
                hold.wait_held(tool)
                hold.release()
                if stream == "pty":
                    os.close(slave)
                    tool.wait(timeout=30)
                    output = b""
                    while select.select([master], [], [], 0.2)[0]:
                        try:
                            chunk = os.read(master, 4096)
                        except OSError:
                            break
                        if not chunk:
                            break
                        output += chunk
                    os.close(master)
                else:
                    output = tool.communicate(timeout=30)[1]
                self.assertEqual(tool.returncode, 0)
                self.assertEqual(len(hold.lines()), 2)
                self.assertEqual(b"\r" in output and b" files, " in output, drawn, output)

class CarelessUse(TreeTest):
    """What a careless or hostile user may do to a batch: nothing of it loses a file, hangs
    the tool or reports success falsely."""

    def mount_tmpfs(self, size):
        """A small tmpfs, unmounted after the test; skips the test where none can be had."""
        if os.geteuid() != 0:
            log_skip("cli full disk", "mounting a small tmpfs needs root")
            self.skipTest("mounting a small tmpfs needs root")
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", disk],
                                 stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            log_skip("cli full disk", "mount -t tmpfs failed: %s" % mounted.stderr.decode().strip())
            self.skipTest("mount failed")
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        return disk

    def test_own_files_are_refused(self):
        # The report may not be an input, an output or the list; a refused batch touches no
        # file.
        write(self.path("victim.rtf"), HELLO)
        write(self.path("a.rtf"), HELLO)
        write(self.path("list.txt"), os.fsencode(self.path("a.rtf")) + b"\n")
        out = self.path("out")
        cases = [
            ("report is the input", ["--report", self.path("victim.rtf"), self.path("victim.rtf")],
             "the report '%s' would overwrite the input" % self.path("victim.rtf")),
            ("report is the list", ["--files-from", self.path("list.txt"), "--report",
                                    self.path("list.txt")], "would overwrite the list"),
            ("report is an output", ["--report", self.path("out", "a.txt"), self.path("a.rtf")],
             "the output '%s' of '%s' would overwrite the report"
             % (self.path("out", "a.txt"), self.path("a.rtf"))),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                before = {n: read(self.path(n)) for n in ("victim.rtf", "a.rtf", "list.txt")}
                done = run(["-o", out] + args)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual({n: read(self.path(n)) for n in before}, before)
                self.assertFalse(os.path.exists(out))

    def test_closed_standard_streams(self):
        # A closed standard error must not become a file the tool opens and writes messages
        # into; a closed standard input is no list of inputs.
        names = []
        for i in range(301):
            names.append("f%03d" % i)
            write(self.path("in", names[-1] + ".rtf"), UNBALANCED if i % 3 == 0 else HELLO)
        report = self.path("report.jsonl")
        done = run(["-j", "4", "--report", report, "-o", self.path("out"), self.path("in")],
                   stderr=None, preexec_fn=lambda: os.close(2))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(parse_report(report)), 301)
        self.assertEqual(self.files_under(self.path("out")), [n + ".txt" for n in names])
        self.assert_same_as_single([(self.path("in", n + ".rtf"), self.path("out", n + ".txt"))
                                    for n in names])

        done = run(["--files-from", "-", "-o", self.path("out2")], stdin=None,
                   preexec_fn=lambda: os.close(0))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("cannot read the list '-': standard input is closed", done.stderr)

    def test_broken_pipe_on_standard_error(self):
        # As `2>&1 | head -2`: the reader goes away after two lines of messages.
        for i in range(3000):
            write(self.path("in", "f%04d.rtf" % i), UNBALANCED)
        report = self.path("report.jsonl")
        tool = subprocess.Popen([TOOL, "-j", "4", "--report", report, "-o", self.path("out"),
                                 self.path("in")], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(tool.kill)
        tool.stdout.readline()
        tool.stdout.readline()
        tool.stdout.close()
        self.assertEqual(tool.wait(timeout=120), 1)
        self.assertEqual(len(parse_report(report)), 3000)
        self.assertEqual(len(self.files_under(self.path("out"))), 3000)

    def test_only_regular_files_are_converted(self):
        # A FIFO, a device or a socket fails at once, named or listed, and the rest goes on.
        write(self.path("in", "a.rtf"), HELLO)
        os.mkfifo(self.path("fifo.rtf"))
        os.mkfifo(self.path("listed-fifo.rtf"))
        write(self.path("list.txt"), os.fsencode(self.path("listed-fifo.rtf")) + b"\n/dev/zero\n")
        import socket
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(self.path("socket.rtf"))
        report = self.path("report.jsonl")
        done = run(["-j", "2", "--report", report, "--files-from", self.path("list.txt"), "-o",
                    self.path("out"), self.path("fifo.rtf"), "/dev/null", self.path("socket.rtf"),
                    self.path("in")], timeout=30)
        self.assertEqual(done.returncode, 1, done.stderr)
        entries = {os.path.basename(e["input"]): e for e in parse_report(report)}
        for name in ("fifo.rtf", "listed-fifo.rtf", "zero", "null", "socket.rtf"):
            with self.subTest(name):
                self.assertEqual((entries[name]["result"], entries[name]["reason"]),
                                 (8, "not a regular file"))
                self.assertIn("not a regular file (ResultInputOpenFailed, 8)", done.stderr)
        self.assertEqual(entries["a.rtf"]["result"], 0)
        self.assertEqual(self.files_under(self.path("out")), ["a.txt"])

    def test_full_disk_keeps_no_cut_output(self):
        disk = self.mount_tmpfs("256k")
        # Full to the last byte: the document's own fault must not hide the failed write.
        write(self.path("in1", "x.rtf"), b"{\\rtf1 hello world}}")
        write(os.path.join(disk, "out1", "x.txt.keep"), b"")
        with open(os.path.join(disk, "filler"), "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"x" * 4096)
            except OSError:
                pass
            try:
                while True:
                    filler.write(b"x")
            except OSError:
                pass
        report = self.path("report.jsonl")
        done = run(["--report", report, "-o", os.path.join(disk, "out1"), self.path("in1")])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual([e["result"] for e in parse_report(report)], [10])
        self.assertEqual(os.listdir(os.path.join(disk, "out1")), ["x.txt.keep"])
        done = run([self.path("in1", "x.rtf"), os.path.join(disk, "out1", "x.txt")])
        self.assertEqual(done.returncode, 10, done.stderr)
        os.unlink(os.path.join(disk, "filler"))
        # A batch that fills the disk part-way: every file under its final name is whole.
        for i in range(40):
            write(self.path("in2", "d%02d.rtf" % i), big_document(300 + i, 20000))
        done = run(["-j", "3", "--report", report, "-o", os.path.join(disk, "out2"),
                    self.path("in2")])
        self.assertEqual(done.returncode, 1, done.stderr)
        results = [e["result"] for e in parse_report(report)]
        self.assertIn(10, results)
        self.assertEqual(set(results), {0, 10})
        final = self.files_under(os.path.join(disk, "out2"))
        self.assertEqual(len(final), results.count(0))
        for name in final:
            self.assertEqual(read(os.path.join(disk, "out2", name)),
                             self.reference(self.path("in2", name[:-4] + ".rtf"))[0], name)

    def test_rerun_converts_failed_files_again(self):
        write(self.path("in", "good.rtf"), HELLO)
        write(self.path("in", "r1.rtf"), UNBALANCED)
        write(self.path("in", "r3.rtf"), UNCLOSED)
        write(self.path("in", "r7.rtf"), b"{a\\fi-")
        report = self.path("report.jsonl")
        for attempt in ("first run", "rerun"):
            with self.subTest(attempt):
                done = run(["--skip-existing", "--report", report, "-o", self.path("out"),
                            self.path("in")])
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("%d converted, %d skipped, 3 failed"
                              % ((1, 0) if attempt == "first run" else (0, 1)), done.stderr)
                results = {os.path.basename(e["input"]): e["result"] for e in parse_report(report)}
                self.assertEqual(results, {"good.rtf": None if attempt == "rerun" else 0,
                                           "r1.rtf": 1, "r3.rtf": 3, "r7.rtf": 7})
                # The outputs usable up to the fault are kept, as the one-file form keeps them.
                self.assert_same_as_single([(self.path("in", n + ".rtf"), self.path("out", n + ".txt"))
                                            for n in ("r1", "r3", "r7")])

    def test_threads_that_cannot_be_created(self):
        if os.geteuid() != 0:
            log_skip("cli thread limit", "a limit on processes binds only a user of its own")
            self.skipTest("needs root to run the tool as another user under a process limit")
        import pwd
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        for i in range(300):
            write(self.path("in", "f%03d.rtf" % i), HELLO)
        os.chmod(self.dir, 0o777)
        os.chmod(self.path("in"), 0o755)

        # The limit counts every thread of the user, so threads that nobody already runs (other
        # tests that run as nobody) count too: the tool gets 64 beyond them.
        allowed = 64 + threads_of_user(nobody.pw_uid)

        def limit():
            resource.setrlimit(resource.RLIMIT_NPROC, (allowed, allowed))
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        # The report, kept full, holds every thread started until all that can be are:
        # otherwise the first ones could finish the files and end before the limit is met.
        hold = ReportHold(self.path("report.jsonl"))
        os.chmod(self.path("report.jsonl"), 0o666)
        tool = subprocess.Popen([TOOL, "-j", "4096", "--report", self.path("report.jsonl"), "-o",
                                 self.path("out"), self.path("in")], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit)
        self.addCleanup(tool.kill)
        seen = process_events.read_until(tool.stderr.fileno(), rb"could start only \d+ of 300",
                                         "the message of the threads that could not be started")
        hold.release()
        _, err = tool.communicate(timeout=120)
        done = subprocess.CompletedProcess(tool.args, tool.returncode, None,
                                           (seen + err).decode())
        self.assertEqual(len(hold.lines()), 300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("could start only", done.stderr)
        self.assertIn("300 converted, 0 skipped, 0 failed", done.stderr)
        self.assertEqual(len(self.files_under(self.path("out"))), 300)

    def test_outputs_one_file_through_a_link(self):
        write(self.path("in", "link", "x.rtf"), HELLO)
        write(self.path("in", "real", "x.rtf"), UNBALANCED)
        os.makedirs(self.path("out", "real"))
        os.symlink("real", self.path("out", "link"))
        write(self.path("list.txt"), b"link/x.rtf\nreal/x.rtf\n")
        done = run(["--files-from", self.path("list.txt"), "-o", self.path("out")],
                   cwd=self.path("in"))
        self.assertEqual(done.returncode, 64, done.stderr)
        self.assertIn("'link/x.rtf' and 'real/x.rtf' would both write '%s' (as '%s', the same "
                      "file through a link)" % (self.path("out", "link", "x.txt"),
                                                self.path("out", "real", "x.txt")), done.stderr)
        self.assertEqual(os.listdir(self.path("out", "real")), [])
        # Not yet existing folders below the link are seen through it as well.
        write(self.path("list.txt"), b"link/new/x.rtf\nreal/new/x.rtf\n")
        write(self.path("in", "link", "new", "x.rtf"), HELLO)
        write(self.path("in", "real", "new", "x.rtf"), HELLO)
        done = run(["--files-from", self.path("list.txt"), "-o", self.path("out")],
                   cwd=self.path("in"))
        self.assertEqual(done.returncode, 64, done.stderr)
        self.assertEqual(os.listdir(self.path("out", "real")), [])

    def test_bad_list_entries_create_no_folder(self):
        write(self.path("a.rtf"), HELLO)
        write(self.path("list.txt"), b"no/such/dir/x.rtf\n")
        done = run(["--files-from", self.path("list.txt"), "-o", self.path("out")],
                   cwd=self.dir)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("'no/such/dir/x.rtf': No such file or directory", done.stderr)
        self.assertFalse(os.path.exists(self.path("out")))
        # A NUL-separated list read as lines is a usage error that says what to give.
        write(self.path("list.txt"), b"a.rtf\0b.rtf\0")
        done = run(["--files-from", self.path("list.txt"), "-o", self.path("out")],
                   cwd=self.dir)
        self.assertEqual(done.returncode, 64, done.stderr)
        self.assertIn("holds NUL bytes: give -0 (--null)", done.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.rtf", "list.txt"])


class ReadmeExamples(TreeTest):
    """The examples of the README's section on converting many files, run as written."""

    def blocks(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = text.split("## Converting many files", 1)[1].split("\n## ", 1)[0]
        return re.findall(r"```sh\n(.*?)```", section, re.S)

    def shell(self, block):
        env = dict(os.environ, PATH=os.path.dirname(TOOL) + os.pathsep + os.environ["PATH"])
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=self.dir, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0, (block, done.stderr.decode()))
        return done

    def tree(self):
        return {n: read(self.path("markup", n)) for n in self.files_under(self.path("markup"))}

    def test_examples_as_written(self):
        blocks = self.blocks()
        folder_form, listed, incremental, resume, report = (
            blocks[0],
            next(b for b in blocks if "find" in b and "-newer" not in b),
            next(b for b in blocks if "-newer" in b),
            next(b for b in blocks if "--skip-existing" in b),
            next(b for b in blocks if "--report" in b and "-newer" not in b))
        write(self.path("archive", "2019", "a.rtf"), HELLO)
        write(self.path("archive", "b.RTF"), big_document(1, 3000))
        write(self.path("one.rtf"), HELLO)
        write(self.path("two.RTF"), HELLO)
        self.shell(folder_form)
        tree = self.tree()
        self.assertEqual(sorted(tree), ["2019/a.txt", "b.txt", "one.tags", "two.tags"])
        del tree["one.tags"], tree["two.tags"]
        with self.subTest("find -print0"):
            shutil.rmtree(self.path("markup"))
            self.shell(listed)
            self.assertEqual(self.tree(), tree)
        with self.subTest("incremental"):
            if shutil.which("jq") is None:
                log_skip("cli README changed-files example", "jq is not installed")
                self.skipTest("jq is not installed")
            shutil.rmtree(self.path("markup"))
            self.shell(incremental)
            self.assertEqual(self.tree(), tree)
            self.assertTrue(os.path.exists(self.path("last-run")))
            # Only what changed since goes into the next run.
            later = time.time() + 5
            os.utime(self.path("archive", "b.RTF"), (later, later))
            shutil.rmtree(self.path("markup"))
            self.shell(incremental)
            self.assertEqual(sorted(self.tree()), ["b.txt"])
            # A faulty document fails the run (status 1) but moves the stamp: the next run
            # takes only it again, from the list of failures.
            earlier = time.time() - 100
            os.utime(self.path("archive", "b.RTF"), (earlier, earlier))
            write(self.path("archive", "bad.rtf"), UNBALANCED)
            stamp = os.stat(self.path("last-run")).st_mtime
            self.shell(incremental)
            self.assertGreater(os.stat(self.path("last-run")).st_mtime, stamp)
            self.assertFalse(os.path.exists(self.path("this-run")))
            shutil.rmtree(self.path("markup"))
            os.utime(self.path("archive", "bad.rtf"), (earlier, earlier))
            self.shell(incremental)
            self.assertEqual(sorted(self.tree()), ["bad.txt"])
            os.unlink(self.path("archive", "bad.rtf"))
            os.unlink(self.path("markup", "bad.txt"))
        with self.subTest("resume"):
            self.shell(resume)
            self.assertEqual(self.tree(), tree)
        with self.subTest("report"):
            if shutil.which("jq") is None:
                log_skip("cli README report example", "jq is not installed")
                block = report.split("\n")[0]
            else:
                block = report
            self.shell(block)
            self.assertEqual(len(parse_report(self.path("run.jsonl"))), 2)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.join(here, "..", "..", "..", "shared", "corpus", "public")
    CORPUS = corpus if os.path.isdir(corpus) else None
    unittest.main()
