"""The package's errors as values: they pickle, copy and compare with every attribute and their
message, so that they come back unchanged from a worker process or a Dask worker; and the
TypeErrors of arguments of the wrong type say what to pass."""

import array
import copy
import logging
import os
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest

import vintrel
from conftest import HELLO
from vintrel import FolderError, Result, VintrelError, markup


def made_errors(tmp_path):
    """One error of each kind the package makes, raised by the package where it can be."""
    source = tmp_path / "in.rtf"
    source.write_bytes(b"{open")
    errors = []
    for call in (
        lambda: vintrel.convert(source, tmp_path / "out.txt"),
        lambda: vintrel.convert(os.fsencode(tmp_path / "missing.rtf"), b"out.txt"),
        lambda: vintrel.convert(source, source),
        lambda: vintrel.convert_bytes(b"{x{a"),
        lambda: vintrel.convert_many([source], source / "out"),
    ):
        with pytest.raises((VintrelError, FolderError)) as caught:
            call()
        errors.append(caught.value)
    errors.append(VintrelError(99, "a.rtf", "a.txt"))
    errors.append(VintrelError(Result.OUTPUT_OPEN_FAILED, "a.rtf", "a/b.txt", reason="why"))
    return errors


def test_errors_pickle_copy_and_compare_by_value(tmp_path):
    errors = made_errors(tmp_path)
    assert len({type(error) for error in errors}) == 2
    # By value, not by identity: another failure is another value.
    assert errors[0] == VintrelError(errors[0].code, errors[0].input_path, errors[0].output_path)
    assert errors[0] != errors[1] and errors[0] != Exception(str(errors[0]))
    assert len(set(errors)) == len(errors)
    for error in errors:
        if hasattr(error, "add_note"):  # Python 3.11 and later
            error.add_note("a note")
        for again in (
            pickle.loads(pickle.dumps(error)),
            copy.copy(error),
            copy.deepcopy(error),
        ):
            assert again is not error and type(again) is type(error)
            assert again == error and hash(again) == hash(error) and not again != error
            assert str(again) == str(error) and again.args == error.args
            assert vars(again) == vars(error)
            if isinstance(error, VintrelError):
                assert type(again.code) is type(error.code)  # a Result stays a Result
                assert again.path == error.path
            else:
                assert (again.errno, again.strerror, again.filename) == (
                    error.errno, error.strerror, error.filename)  # fmt: skip


def test_a_message_survives_where_the_files_have_changed(tmp_path):
    # The reason is found by looking at the files where the error is made; the copy in
    # another process keeps it, whatever the files there look like.
    error = VintrelError(Result.INPUT_OPEN_FAILED, str(tmp_path / "missing.rtf"), "out.txt")
    (tmp_path / "missing.rtf").write_bytes(HELLO)
    assert "No such file or directory" in str(pickle.loads(pickle.dumps(error)))


def test_an_error_comes_back_from_a_worker_process(tmp_path):
    source = tmp_path / "in.rtf"
    source.write_bytes(b"x}")
    with ProcessPoolExecutor(max_workers=1) as pool:
        future = pool.submit(vintrel.convert, str(source), str(tmp_path / "out.txt"))
        with pytest.raises(VintrelError) as caught:
            future.result(timeout=60)
    expected = VintrelError(Result.UNBALANCED_CLOSE, str(source), str(tmp_path / "out.txt"))
    assert caught.value == expected and type(caught.value.code) is Result


def test_an_error_comes_back_from_a_dask_worker(tmp_path):
    distributed = pytest.importorskip(
        "distributed", reason="no dask distributed (Debian: python3-distributed)"
    )
    missing, target = str(tmp_path / "missing.rtf"), str(tmp_path / "out.txt")
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0",
        silence_logs=logging.ERROR,
    ) as cluster, distributed.Client(cluster) as client:  # fmt: skip
        future = client.submit(vintrel.convert, missing, target, pure=False)
        with pytest.raises(VintrelError) as caught:
            future.result(timeout=60)
        assert client.run(os.getpid).popitem()[1] != os.getpid()
    assert caught.value == VintrelError(Result.INPUT_OPEN_FAILED, missing, target)
    assert str(caught.value) == (
        "%r: No such file or directory (ResultInputOpenFailed, 8)" % missing
    )


STR_HINT = "expected bytes-like (for example data.encode() or open(path, 'rb').read()), got str"


# Each row: a call with an argument of the wrong type, and what the message must hold.
WRONG_TYPES = [
    ("convert_bytes str", lambda t: vintrel.convert_bytes("{\\rtf1 x}"), STR_HINT),
    ("convert_bytes int", lambda t: vintrel.convert_bytes(5), "expected bytes-like"),
    ("parse str", lambda t: markup.parse("{~F:Bold=TRUE}"), STR_HINT),
    ("parse int", lambda t: markup.parse(3), "expected bytes-like"),
    ("serialize bytes", lambda t: markup.serialize(b"x"), "expected a sequence of events"),
    ("serialize item", lambda t: markup.serialize([markup.Text(b"x"), "y"]),
     "got str at position 1"),
    ("convert input", lambda t: vintrel.convert(3, t / "out"),
     "convert: input_path: expected str, bytes or os.PathLike, got int"),
    ("convert output", lambda t: vintrel.convert(t / "in", None),
     "convert: output_path: expected str, bytes or os.PathLike, got NoneType"),
    ("many single path", lambda t: vintrel.convert_many(t / "in", t / "out"),
     "not a single path"),
    ("many not a collection", lambda t: vintrel.convert_many(7, t / "out"),
     "inputs: expected a collection of paths, got int"),
    ("many item", lambda t: vintrel.convert_many([t / "in", 4.5], t / "out"),
     "inputs[1]: expected str, bytes or os.PathLike, got float"),
    ("many folder", lambda t: vintrel.convert_many([t / "in"], 2),
     "output_dir: expected str, bytes or os.PathLike, got int"),
    ("many suffix", lambda t: vintrel.convert_many([t / "in"], t / "out", suffix=b".txt"),
     "suffix: expected str, got bytes"),
    ("many workers", lambda t: vintrel.convert_many([t / "in"], t / "out", workers="2"),
     "workers: expected int or None, got str"),
    ("plan item", lambda t: vintrel.plan([None], t / "out"),
     "inputs[0]: expected str, bytes or os.PathLike, got NoneType"),
]  # fmt: skip


@pytest.mark.parametrize("call, words", [row[1:] for row in WRONG_TYPES],
                         ids=[row[0] for row in WRONG_TYPES])  # fmt: skip
def test_arguments_of_the_wrong_type_say_what_to_pass(tmp_path, call, words):
    (tmp_path / "in").write_bytes(HELLO)
    with pytest.raises(TypeError) as caught:
        call(tmp_path)
    assert words in str(caught.value)
    assert not (tmp_path / "out").exists(), "nothing is written before the check"


def test_every_bytes_like_object_is_taken():
    expected = vintrel.convert_bytes(HELLO)
    for data in (bytearray(HELLO), memoryview(HELLO), array.array("B", HELLO),
                 memoryview(b"x" + HELLO)[1:]):  # fmt: skip
        assert vintrel.convert_bytes(data) == expected
    assert markup.parse(expected) == markup.parse(bytearray(expected))
    strided = memoryview(bytes(b for pair in zip(HELLO, HELLO) for b in pair))[::2]
    assert not strided.c_contiguous
    assert vintrel.convert_bytes(strided) == expected


def test_input_that_is_not_rtf_converts_as_documented(tmp_path):
    # The input is not checked to be RTF: text outside any group is written as it is.
    text = b"plain words, not RTF"
    assert vintrel.convert_bytes(text, check=False) == (Result.OK, text)
    assert vintrel.convert_bytes(b"%PDF-1.4\n\x00\x01}", check=False).code != Result.OK
    (tmp_path / "notes.rtf").write_bytes(text)
    (outcome,) = vintrel.convert_many([tmp_path / "notes.rtf"], tmp_path / "out")
    assert outcome.ok and (tmp_path / "out" / "notes.txt").read_bytes() == text
    for function in (vintrel.convert, vintrel.convert_bytes, vintrel.convert_many):
        assert "not checked to be RTF" in " ".join(function.__doc__.split()), function
