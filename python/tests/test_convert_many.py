"""convert_many(): where outputs go, the batches it refuses, failures that do not stop it,
and threads that convert side by side without mixing anything up."""

import json
import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import vintrel
from conftest import HELLO, document
from vintrel import Result


def single(source, target):
    """The code and output bytes (None: no output) of one plain conversion."""
    Path(target).unlink(missing_ok=True)
    code = vintrel.convert(source, target, check=False)
    return code, (Path(target).read_bytes() if Path(target).exists() else None)


def leftovers(folder):
    return [p for p in Path(folder).rglob("*") if ".vintrel-tmp." in p.name]


def test_where_the_outputs_go(tmp_path):
    tree = tmp_path / "D"
    files = {"a/b/x.rtf": HELLO, "top.RTF": b"{\\rtf1 top}", "a/y.Rtf": b"{x", "skip.txt": HELLO,
             "a/b/notes.rtf.bak": HELLO}  # fmt: skip
    for name, data in files.items():
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(data)
    other = tmp_path / "other"
    other.mkdir()
    (other / "z.rtf").write_bytes(HELLO)
    (tree / "linked").symlink_to(other, target_is_directory=True)  # not followed
    (tree / "alias.rtf").symlink_to(tree / "top.RTF")  # a file: converted
    lone = tmp_path / "lone.doc"
    lone.write_bytes(HELLO)
    missing = tmp_path / "missing.rtf"
    out = tmp_path / "out"

    outcomes = vintrel.convert_many([tree, lone, os.fsencode(missing)], out)

    expected = [
        (tree / "a/b/x.rtf", out / "a/b/x.txt"),
        (tree / "a/y.Rtf", out / "a/y.txt"),
        (tree / "alias.rtf", out / "alias.txt"),
        (tree / "top.RTF", out / "top.txt"),
        (lone, out / "lone.doc.txt"),
        (missing, out / "missing.txt"),
    ]
    assert [(Path(o.input), Path(o.output)) for o in outcomes] == expected
    for outcome in outcomes:
        code, markup = single(outcome.input, tmp_path / "single.txt")
        assert outcome.code == code and type(outcome.code) is Result
        assert outcome.ok == (code == Result.OK)
        assert outcome.seconds >= 0
        if markup is None:
            assert outcome.size is None and not Path(outcome.output).exists()
        else:
            assert Path(outcome.output).read_bytes() == markup and outcome.size == len(markup)
    assert [o.code for o in outcomes if not o.ok] == [
        Result.UNCLOSED_GROUP,
        Result.INPUT_OPEN_FAILED,
    ]
    assert outcomes[-1].error().code == Result.INPUT_OPEN_FAILED and outcomes[0].error() is None
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*.txt")) == [
        "a/b/x.txt", "a/y.txt", "alias.txt", "lone.doc.txt", "top.txt"]  # fmt: skip
    assert leftovers(out) == []

    assert vintrel.plan([lone, tree / "a"], out, suffix=".markup") == [
        (str(lone), str(out / "lone.doc.markup")),
        (str(tree / "a/b/x.rtf"), str(out / "b/x.markup")),
        (str(tree / "a/y.Rtf"), str(out / "y.markup")),
    ]


def test_an_input_named_with_a_final_slash_is_named_by_its_last_part(tmp_path):
    # As the tool names it: not missing/ into out/.txt.
    [outcome] = vintrel.convert_many([str(tmp_path / "missing") + "/"], tmp_path / "out")
    assert outcome.output == str(tmp_path / "out" / "missing.txt")
    assert outcome.code == Result.INPUT_OPEN_FAILED


def test_batches_refused_before_anything_is_written(tmp_path):
    for name in ["a/x.rtf", "b/x.rtf", "c/X.rtf", "D/x.rtf", "D/sub/y.rtf"]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(HELLO)
    out = tmp_path / "out"
    out.mkdir()
    (out / "taken.txt").write_bytes(HELLO)
    (out / "taken.rtf").write_bytes(HELLO)
    (out / "x.txt").symlink_to(tmp_path / "a/x.rtf")
    t = tmp_path
    # Each row: inputs, output folder, suffix, the two paths the message must name.
    rows = [
        ([t / "a/x.rtf", t / "b/x.rtf"], t / "new", ".txt", t / "a/x.rtf", t / "b/x.rtf"),
        ([t / "a/x.rtf", t / "c/X.rtf"], t / "new", ".txt", t / "a/x.rtf", t / "c/X.rtf"),
        ([t / "D", t / "D/x.rtf"], t / "new", ".txt", t / "D/x.rtf", t / "new/x.txt"),
        ([t / "D"], t / "D", ".RTF", t / "D/sub/y.rtf", t / "D/sub/y.RTF"),
        ([t / "b/x.rtf", out / "taken.rtf"], out, ".rtf", out / "taken.rtf", out / "taken.rtf"),
        ([t / "b/taken.rtf", out / "taken.txt"], out, ".txt", out / "taken.txt", out / "taken.txt"),
        ([t / "a/x.rtf"], out, ".txt", out / "x.txt", t / "a/x.rtf"),  # a link to the input
    ]
    (t / "b/taken.rtf").write_bytes(HELLO)
    before = sorted(p for p in t.rglob("*"))
    for inputs, folder, suffix, first, second in rows:
        with pytest.raises(ValueError) as caught:
            vintrel.convert_many(inputs, folder, suffix=suffix)
        assert repr(str(first)) in str(caught.value) and repr(str(second)) in str(caught.value)
    assert sorted(p for p in t.rglob("*")) == before
    with pytest.raises(TypeError):
        vintrel.convert_many(t / "D", out)
    with pytest.raises(ValueError):
        vintrel.convert_many([str(t / "a") + "\0x.rtf"], out)


def test_an_output_folder_that_cannot_be_made_fails_that_file_only(tmp_path):
    (tmp_path / "D/blocked").mkdir(parents=True)
    (tmp_path / "D/blocked/x.rtf").write_bytes(HELLO)
    (tmp_path / "D/y.rtf").write_bytes(HELLO)
    out = tmp_path / "out"
    out.mkdir()
    (out / "blocked").write_bytes(b"a file where the folder would go")
    outcomes = vintrel.convert_many([tmp_path / "D"], out)
    assert [(Path(o.output).name, o.code, o.size) for o in outcomes] == [
        ("x.txt", Result.OUTPUT_OPEN_FAILED, None),
        ("y.txt", Result.OK, len((out / "y.txt").read_bytes())),
    ]


def test_threads_give_what_single_conversions_give(tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    for number in range(300):
        (inputs / ("doc%03d.rtf" % number)).write_bytes(document(number) * (1 + number % 5))
    expected = [single(path, tmp_path / "single.txt") for path in sorted(inputs.iterdir())]
    for run in range(3):
        out = tmp_path / ("out%d" % run)
        outcomes = vintrel.convert_many([inputs], out, workers=8)
        got = [(o.code, Path(o.output).read_bytes()) for o in outcomes]
        assert got == expected
        assert leftovers(out) == []
    codes = {Result.OK, Result.UNCLOSED_GROUP, Result.UNBALANCED_CLOSE, Result.BAD_HEX_DIGIT}
    assert {code for code, _ in expected} == codes
    with pytest.raises(ValueError):
        vintrel.convert_many([inputs], tmp_path / "x", workers=0)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes on this system")
def test_conversions_run_at_the_same_time(tmp_path):
    # The inputs are named pipes. A conversion blocks reading its pipe until this side
    # writes; this side writes only once every pipe has a reader, which happens only if all
    # of them are being converted at once. The child gives up after a while and fails.
    pipes = [tmp_path / ("p%d.rtf" % n) for n in range(4)]
    for pipe in pipes:
        os.mkfifo(pipe)
    script = textwrap.dedent(
        """
        import os, sys, threading, time, vintrel
        pipes, out, data = sys.argv[1:-2], sys.argv[-2], sys.argv[-1].encode()
        worker = threading.Thread(target=vintrel.convert_many, args=(pipes, out),
                                  kwargs={"workers": len(pipes)})
        worker.start()
        ends, deadline = {}, time.monotonic() + 20
        while len(ends) < len(pipes) and time.monotonic() < deadline:
            for pipe in pipes:
                if pipe not in ends:
                    try:
                        ends[pipe] = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
                    except OSError:
                        pass
            time.sleep(0.01)
        together = len(ends) == len(pipes)
        for pipe in pipes:
            end = ends.get(pipe)
            if end is None:
                end = os.open(pipe, os.O_WRONLY)
            os.write(end, data)
            os.close(end)
        worker.join()
        sys.exit(0 if together else 3)
        """
    )
    out = tmp_path / "out"
    child = subprocess.run(
        [sys.executable, "-c", script, *map(str, pipes), str(out), HELLO.decode()], timeout=60
    )
    assert child.returncode == 0, "the conversions did not run at the same time"
    assert len(list(out.glob("p*.txt"))) == 4


def test_an_interrupt_stops_the_batch_and_leaves_no_temporary_file(tmp_path, monkeypatch):
    from vintrel import _batch

    inputs = tmp_path / "in"
    inputs.mkdir()
    for number in range(40):
        (inputs / ("doc%02d.rtf" % number)).write_bytes(document(number))
    real, calls, lock = _batch.call, [], threading.Lock()

    def interrupted(source, target):
        code = real(source, target)
        with lock:
            calls.append(source)
            if len(calls) == 5:
                raise KeyboardInterrupt
        return code

    monkeypatch.setattr(_batch, "call", interrupted)
    out = tmp_path / "out"
    with pytest.raises(KeyboardInterrupt):
        vintrel.convert_many([inputs], out, workers=4)
    # Those running finish (three at most, and perhaps one waiting for the lock).
    assert len(calls) <= 5 + 3 + 2, "conversions go on starting after the interrupt"
    assert leftovers(out) == []
    assert len(list(out.iterdir())) < len(calls)


# A child that converts a folder of small documents and one named pipe with convert_many on
# two threads. Once the library has opened the pipe, the feeder sends the child the signal,
# and only later writes the pipe's document: the batch must wait for that conversion before
# it raises, and nothing may appear in the output folder after it has.
INTERRUPTED_BATCH = textwrap.dedent(
    """
    import json, os, signal, sys, threading, time, vintrel
    folder, pipe, out, name, data = sys.argv[1:6]
    number = getattr(signal, name)
    taken = threading.Event()  # the signal's handler has run in the main thread
    # Python's own handler of SIGINT, even where the parent ignores SIGINT (as a shell does for
    # a command it runs in the background), and for SIGTERM a caller's that leaves by
    # SystemExit.
    leave = signal.default_int_handler if number == signal.SIGINT else lambda *_: sys.exit(3)

    def handler(*arguments):
        taken.set()
        leave(*arguments)

    signal.signal(number, handler)
    fed = []

    def feeder():
        end = os.open(pipe, os.O_WRONLY)  # returns once the library opened the pipe
        os.kill(os.getpid(), number)
        if not taken.wait(60):
            sys.exit("the signal's handler did not run within 60 s")
        fed.append(time.monotonic())
        os.write(end, data.encode())
        os.close(end)

    threading.Thread(target=feeder, daemon=True).start()

    def listing():
        return sorted(os.path.join(top, name) for top, _, names in os.walk(out) for name in names)

    try:
        vintrel.convert_many([folder, pipe], out, workers=2)
        raised = None
    except BaseException as error:
        raised = type(error).__name__
    at, seen = time.monotonic(), listing()
    for thread in threading.enumerate():  # every thread of the batch has ended
        if thread.name == "vintrel-convert":
            thread._started.wait()  # one whose start() the signal interrupted still starts
            thread.join()
    print(json.dumps({"raised": raised, "fed_before": bool(fed) and fed[0] < at,
                      "seen": seen, "later": listing()}))
    """
)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes on this system")
@pytest.mark.parametrize("signal_name, raised", [("SIGINT", "KeyboardInterrupt"),
                                                 ("SIGTERM", "SystemExit")])  # fmt: skip
def test_an_interrupt_waits_for_the_conversions_running(tmp_path, signal_name, raised):
    folder = tmp_path / "small"
    folder.mkdir()
    (folder / "a.rtf").write_bytes(HELLO)
    pipe = tmp_path / "slow.rtf"
    os.mkfifo(pipe)
    out = tmp_path / "out"
    child = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_BATCH, str(folder), str(pipe), str(out),
         signal_name, HELLO.decode()],
        capture_output=True, text=True, timeout=300,
    )  # fmt: skip
    assert child.returncode == 0, child.stderr
    found = json.loads(child.stdout)
    assert found["raised"] == raised
    assert found["fed_before"], "raised before the conversion of the pipe could finish"
    assert not [path for path in found["seen"] if ".vintrel-tmp." in path]
    assert found["later"] == found["seen"], "files appeared after convert_many raised"
    assert str(out / "slow.txt") in found["seen"], "the conversion running was kept"


# A child that interrupts batches of small documents at many moments, from before the first
# thread starts to after the last one ends, and lists what each run left.
INTERRUPTED_AT_RANDOM = textwrap.dedent(
    """
    import json, os, random, signal, sys, threading, time, vintrel
    folder, out = sys.argv[1:3]
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the parent ignores it
    chooser, runs = random.Random(5), []
    start = time.monotonic()
    vintrel.convert_many([folder], out + "-timing", workers=4)
    whole = time.monotonic() - start

    def listing(target):
        return sorted(os.path.join(top, name) for top, _, names in os.walk(target)
                      for name in names)

    for run in range(30):
        target = "%s-%d" % (out, run)
        timer = threading.Timer(chooser.uniform(0, whole * 1.2), os.kill,
                                (os.getpid(), signal.SIGINT))
        raised = False
        try:
            # Started in here: an interrupt that lands before the batch, in the timer's own
            # start(), is caught too.
            timer.start()
            vintrel.convert_many([folder], target, workers=4)
        except KeyboardInterrupt:
            raised = True
        while True:  # an interrupt that comes after the batch lands here
            try:
                seen = listing(target)
                break
            except KeyboardInterrupt:
                pass
        while True:
            try:
                if timer.is_alive():
                    timer.join()
                for thread in threading.enumerate():  # every thread of the batch has ended
                    if thread.name == "vintrel-convert":
                        thread._started.wait()  # one whose start() was interrupted starts
                        thread.join()
                break
            except KeyboardInterrupt:
                pass
        runs.append({"raised": raised, "seen": seen, "later": listing(target)})
    print(json.dumps(runs))
    """
)


@pytest.mark.skipif(os.name == "nt", reason="the test interrupts itself with os.kill")
def test_an_interrupt_at_any_moment_leaves_no_temporary(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    for number in range(300):
        (folder / ("doc%03d.rtf" % number)).write_bytes(document(number) * 20)
    child = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_AT_RANDOM, str(folder), str(tmp_path / "out")],
        capture_output=True, text=True, timeout=600,
    )  # fmt: skip
    assert child.returncode == 0, child.stderr
    runs = json.loads(child.stdout)
    for run in runs:
        assert not [path for path in run["seen"] if ".vintrel-tmp." in path]
        assert run["later"] == run["seen"]


# A child that raises KeyboardInterrupt in the main thread at the start of each Python function
# in turn that convert_many calls there (the moments where Python runs a signal's handler, such
# as those of a Condition's wait between waking and taking its lock back), and reports, for each, what convert_many raised, whether a thread of the batch died of an
# exception, and whether anything appeared in the output folder after it raised.
INTERRUPTED_AT_EACH_CALL = textwrap.dedent(
    """
    import faulthandler, json, os, sys, threading, vintrel
    folder, out = sys.argv[1:3]
    died = []
    threading.excepthook = lambda hook: died.append(repr(hook.exc_value))

    def listing(target):
        return sorted(os.path.join(top, name) for top, _, names in os.walk(target)
                      for name in names)

    def batch(target, at):
        calls, where = [0], []

        def tracer(frame, event, argument):
            # Python drops what a weak reference's callback raises, whatever the code around.
            if event == "call" and not frame.f_code.co_filename.endswith("_weakrefset.py"):
                calls[0] += 1
                if calls[0] == at:
                    where.append("%s:%s" % (os.path.basename(frame.f_code.co_filename),
                                            frame.f_code.co_name))
                    raise KeyboardInterrupt
            return None

        raised = None
        # A safety net: a batch that hangs (its lock held for good) shows where, and ends.
        faulthandler.dump_traceback_later(120, exit=True)
        sys.settrace(tracer)
        try:
            vintrel.convert_many([folder], target, workers=2)
        except BaseException as error:
            raised = type(error).__name__
        finally:
            sys.settrace(None)
        seen = listing(target)
        for thread in threading.enumerate():
            if thread.name == "vintrel-convert":
                thread._started.wait()  # one whose start() was interrupted still starts
                thread.join()
        faulthandler.cancel_dump_traceback_later()
        return {"at": where, "raised": raised, "seen": seen, "later": listing(target),
                "calls": calls[0]}

    calls = batch(out + "-count", 0)["calls"]
    runs = [batch("%s-%d" % (out, at), at) for at in range(1, calls + 1)]
    print(json.dumps({"calls": calls, "runs": runs, "died": died}))
    """
)


def test_an_interrupt_in_any_call_of_the_waiting_thread_stops_the_batch(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    for number in range(6):
        (folder / ("doc%d.rtf" % number)).write_bytes(document(number))
    child = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_AT_EACH_CALL, str(folder), str(tmp_path / "out")],
        capture_output=True, text=True, timeout=900,
    )  # fmt: skip
    assert child.returncode == 0, child.stderr[-3000:]
    found = json.loads(child.stdout)
    assert found["calls"] > 20, "the batch called too few functions to interrupt"
    assert found["died"] == []
    for run in found["runs"]:
        if run["at"]:  # the batch made at least this many calls this time
            assert run["raised"] == "KeyboardInterrupt", run["at"]
            assert not [path for path in run["seen"] if ".vintrel-tmp." in path], run["at"]
            assert run["later"] == run["seen"], run["at"]
