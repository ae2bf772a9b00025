"""The rules of converting many files, tests/batch-rules.json, through vintrel.convert_many
(and vintrel.plan): each case's tree built in a folder of its own, the call made from there,
and what it left checked by the helpers the tool's runner uses too (tests/batch_rules.py).
Cases of what only the tool has (a report, a list of inputs) are left out; cases that set
modes run in a child process as nobody where the tests run as root, for whom permissions do
not bind."""

import json
import os
import resource
import signal
import sys
import tempfile
import threading

import pytest

import vintrel
import vintrel._batch
from conftest import ROOT
from vintrel._library import call, path_bytes

sys.path.insert(0, str(ROOT / "tests"))
import batch_rules  # noqa: E402

TABLE = batch_rules.load()
CASES = [case for case in TABLE["cases"] if "tool" not in case]
NOBODY = 65534


class WriteLimit:
    """Writes past `limit` bytes fail (EFBIG) in this process while it is held."""

    def __init__(self, limit):
        self.limit = limit

    def __enter__(self):
        if self.limit is not None:
            self.handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            self.before = resource.getrlimit(resource.RLIMIT_FSIZE)
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.limit, self.before[1]))

    def __exit__(self, *_):
        if self.limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, self.before)
            signal.signal(signal.SIGXFSZ, self.handler)


def reference(path):
    """The bytes the one-file conversion of the input writes."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "reference")
        call(path_bytes(path), path_bytes(out))
        with open(out, "rb") as f:
            return f.read()


def during(tree, monkeypatch):
    """Makes the case's event happen while its input is converted: a replacement once the
    library has read the input, before the conversion returns to the batch; an interrupt as
    its conversion starts, which then goes on once the batch has taken the interrupt."""
    event = tree.case.get("during")
    if event is None:
        return
    convert, convert_pair = vintrel._batch.call, vintrel._batch.convert_pair
    replaced = []

    def converting(source, target):
        code = convert(source, target)
        if os.fsdecode(source) == event["input"] and not replaced:
            replaced.append(source)
            tree.replace_input(event["input"], event["replace"])
        return code

    def interrupted(source, target, folders=None, stop=None):
        if source == event["input"]:
            # A KeyboardInterrupt in the main thread, which waits for the workers.
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            assert stop.wait(60), "the batch never took the interrupt"
        return convert_pair(source, target, folders, stop)

    if event.get("interrupt"):
        monkeypatch.setattr(vintrel._batch, "convert_pair", interrupted)
    else:
        monkeypatch.setattr(vintrel._batch, "call", converting)


def convert(tree, skip_existing=False):
    """The case's call; returns what convert_many reported as (input, output, code), the
    inputs it skipped with code None in their places of the plan."""
    given = tree.call()
    with WriteLimit(given["write_limit"]):
        try:
            outcomes = vintrel.convert_many(
                given["inputs"], given["output"], suffix=given["suffix"],
                workers=given["workers"], skip_existing=given["skip_existing"] or skip_existing)
        except KeyboardInterrupt:
            assert tree.case.get("during", {}).get("interrupt"), "interrupted"
            return []
    converted = [(o.input, o.output, int(o.code)) for o in outcomes]
    if not (given["skip_existing"] or skip_existing):
        return converted
    by_output = {o: (i, o, c) for i, o, c in converted}
    reported = [by_output.get(o, (i, o, None)) for i, o in tree.case["plan"]]
    assert [r for r in reported if r[2] is not None] == converted, "out of order"
    return reported


def run_case(case, folder, monkeypatch):
    tree = batch_rules.Tree(TABLE, case, str(folder))
    tree.build()
    monkeypatch.chdir(folder)
    given = tree.call()
    if "refused" in case:
        before = batch_rules.relative_paths(".")
        with pytest.raises((ValueError, OSError)) as refused:
            vintrel.convert_many(given["inputs"], given["output"], suffix=given["suffix"])
        assert str(refused.value).split("\n") == case["refused"]
        assert batch_rules.relative_paths(".") == before, "a refused batch wrote"
        return
    planned = vintrel.plan(given["inputs"], given["output"], suffix=given["suffix"])
    assert [list(pair) for pair in planned] == case["plan"]
    during(tree, monkeypatch)
    reported = convert(tree)
    tree.check(reported, reference)
    if "resume" in case:
        monkeypatch.undo()
        monkeypatch.chdir(folder)
        tree.prepare_resume()
        again = [i for i, _, code in convert(tree, skip_existing=True) if code is not None]
        tree.check_resume(reported, again)
    tree.unlock()


def as_nobody(work):
    """Runs work() in a child process that is nobody's; fails with what it raised."""
    read, write = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - reported through the pipe
        os.close(read)
        failure = ""
        try:
            os.setgid(NOBODY)
            os.setgroups([])
            os.setuid(NOBODY)
            work()
        except BaseException as error:  # noqa: B902 - everything goes back to the parent
            failure = "%s: %s" % (type(error).__name__, error)
        os.write(write, json.dumps(failure).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        failure = json.loads(pipe.read() or b'"the child died"')
    os.waitpid(child, 0)
    assert failure == "", failure


def nobody_s_folder():
    folder = tempfile.mkdtemp(prefix="vintrel-rules-")
    os.chmod(folder, 0o755)
    os.chown(folder, NOBODY, NOBODY)
    return folder


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_rule(tmp_path, monkeypatch, case):
    reason = batch_rules.skip_reason(case, "python")
    if reason is not None:
        pytest.skip(reason)
    if "modes" in case and os.geteuid() == 0:
        folder = nobody_s_folder()
        try:
            as_nobody(lambda: run_case(case, folder, monkeypatch))
        finally:
            batch_rules.remove_tree(folder)
    else:
        run_case(case, tmp_path, monkeypatch)


def test_no_output_codes_are_the_table_s():
    rules = batch_rules.result_rules()
    assert {int(code): kept for code, kept in vintrel._batch._KEPT.items()} == {
        code: kept for code, (kept, _) in rules.items()}


@pytest.mark.skipif(os.geteuid() != 0, reason="planting another user's file needs root")
def test_a_stale_temporary_that_cannot_be_removed_is_named(monkeypatch):
    # In a folder shared with the sticky bit, another user's stale temporary cannot be
    # removed: a RuntimeWarning names it, and the batch goes on.
    folder = nobody_s_folder()
    try:
        with open(os.path.join(folder, "a.rtf"), "wb") as f:
            f.write(rb"{\rtf1 Hello}")
        os.chown(os.path.join(folder, "a.rtf"), NOBODY, NOBODY)
        out = os.path.join(folder, "out")
        os.mkdir(out, 0o1777)
        os.chmod(out, 0o1777)
        stale = os.path.join(out, ".a.txt.vintrel-tmp.%d@%s.0123abcd" % (
            batch_rules.ended_process(), batch_rules.host_in_names()))  # fmt: skip
        open(stale, "wb").close()

        def convert():
            with pytest.warns(RuntimeWarning) as warned:
                outcomes = vintrel.convert_many([os.path.join(folder, "a.rtf")], out)
            assert [o.code for o in outcomes] == [vintrel.Result.OK]
            assert [str(w.message) for w in warned] == [
                "cannot remove '%s', the temporary file of an ended run: Operation not "
                "permitted" % stale]

        as_nobody(convert)
        assert os.path.exists(stale)
    finally:
        batch_rules.remove_tree(folder)


@pytest.mark.skipif(os.geteuid() != 0, reason="the tests run the batch as nobody from root")
def test_a_temporary_left_by_a_failed_rename_is_named(monkeypatch):
    # The output folder made read-only while a file converts: the rename fails (9), and so
    # does removing the temporary, which a RuntimeWarning names.
    folder = nobody_s_folder()
    convert = vintrel._batch.call
    out = os.path.join(folder, "out")

    def converting(source, target):
        code = convert(source, target)
        os.chmod(out, 0o555)
        return code

    monkeypatch.setattr(vintrel._batch, "call", converting)
    try:
        with open(os.path.join(folder, "a.rtf"), "wb") as f:
            f.write(rb"{\rtf1 Hello}")

        def run():
            with pytest.warns(RuntimeWarning) as warned:
                outcomes = vintrel.convert_many([os.path.join(folder, "a.rtf")], out)
            assert [o.code for o in outcomes] == [vintrel.Result.OUTPUT_OPEN_FAILED]
            left = [name for name in os.listdir(out) if batch_rules.MARKER in name]
            assert [str(w.message) for w in warned] == [
                "the temporary file '%s' cannot be removed: Permission denied"
                % os.path.join(out, name) for name in left] and len(left) == 1

        as_nobody(run)
    finally:
        batch_rules.remove_tree(folder)
