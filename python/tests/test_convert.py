"""convert(): paths of every kind, the result codes, and the errors of files that cannot be
read or written."""

import os
import subprocess
import sys
import textwrap

import pytest

import vintrel
from conftest import HELLO, HELLO_MARKUP
from vintrel import Result, VintrelError


@pytest.mark.parametrize("kind", [str, os.fsencode, lambda path: path])
def test_paths_as_str_bytes_and_path_objects(tmp_path, hello, kind):
    target = tmp_path / "out.txt"
    assert vintrel.convert(kind(hello), kind(target)) is None
    assert target.read_bytes() == HELLO_MARKUP


@pytest.mark.skipif(os.name == "nt", reason="file names are not byte strings there")
def test_bytes_path_that_is_not_utf8(tmp_path):
    source = os.fsencode(tmp_path) + b"/caf\xe9.rtf"
    with open(source, "wb") as file:
        file.write(HELLO)
    target = os.fsencode(tmp_path) + b"/caf\xe9.txt"
    vintrel.convert(source, target)
    with open(target, "rb") as file:
        assert file.read() == HELLO_MARKUP


# Each row: the input's bytes, the code, what the output keeps.
FAILURES = [
    (b"x}", Result.UNBALANCED_CLOSE, b"x"),
    (b"x{", Result.UNCLOSED_GROUP, b"x"),
    (b"{\\'4g}", Result.BAD_HEX_DIGIT, b""),
    (b"x\\", Result.END_OF_FILE_IN_CONTROL_WORD, b"x"),
]


@pytest.mark.parametrize("data, code, kept", FAILURES, ids=[row[1].name for row in FAILURES])
def test_failed_documents_raise_with_the_code_and_keep_the_output(tmp_path, data, code, kept):
    source, target = tmp_path / "in.rtf", tmp_path / "out.txt"
    source.write_bytes(data)
    with pytest.raises(VintrelError) as caught:
        vintrel.convert(source, target)
    error = caught.value
    assert type(error.code) is Result and error.code == code
    assert (error.input_path, error.output_path, error.path) == (
        str(source),
        str(target),
        str(source),
    )
    # The command-line tool's line: the file, the meaning, the name and value of the code.
    assert str(error) == "%r: %s (%s, %d)" % (str(source), vintrel._library._MEANINGS[code],
                                              code.c_name, code)  # fmt: skip
    assert error.output is None
    assert target.read_bytes() == kept
    assert vintrel.convert(source, target, check=False) == code


def test_files_that_cannot_be_opened_or_written(tmp_path, hello):
    folder = tmp_path / "folder"
    folder.mkdir()
    # Each row: input, output, the code, the path the message names, the reason it gives.
    rows = [
        (tmp_path / "missing.rtf", tmp_path / "a.txt", Result.INPUT_OPEN_FAILED, 0, "No such file"),
        (folder, tmp_path / "b.txt", Result.INPUT_OPEN_FAILED, 0, "Is a directory"),
        (hello, folder, Result.OUTPUT_OPEN_FAILED, 1, "Is a directory"),
        (hello, tmp_path / "no" / "c.txt", Result.OUTPUT_OPEN_FAILED, 1, "No such file"),
        (hello, hello, Result.OUTPUT_OPEN_FAILED, 1, "is the same file as the input"),
    ]
    if os.path.exists("/dev/full"):
        rows.append((hello, "/dev/full", Result.OUTPUT_WRITE_FAILED, 1, "writing"))
    for source, target, code, named, reason in rows:
        with pytest.raises(VintrelError) as caught:
            vintrel.convert(source, target)
        error = caught.value
        assert error.code == code, (source, target)
        assert error.path == os.fspath((source, target)[named])
        separator = " " if source == target else ": "  # as the tool writes it
        assert str(error).startswith(repr(str((source, target)[named])) + separator)
        assert reason in str(error), str(error)
    assert hello.read_bytes() == HELLO, "an output naming the input leaves it alone"
    assert not (tmp_path / "a.txt").exists() and not (tmp_path / "b.txt").exists()


def test_a_nul_byte_in_a_path_is_refused_before_the_library_sees_it(tmp_path, hello):
    # The library would stop at the NUL and convert "a" into "out" without a word.
    (tmp_path / "a").write_bytes(HELLO)
    nul_in = [str(tmp_path / "a") + "\0b.rtf", os.fsencode(tmp_path / "a") + b"\0b.rtf"]
    for source in nul_in:
        with pytest.raises(ValueError):
            vintrel.convert(source, tmp_path / "out")
        with pytest.raises(ValueError):
            vintrel.convert(hello, source)
    assert not (tmp_path / "out").exists()
    assert (tmp_path / "a").read_bytes() == HELLO
    with pytest.raises(TypeError):
        vintrel.convert(3, tmp_path / "out")


def test_a_code_newer_than_the_package_stays_a_number():
    error = VintrelError(99, "in.rtf", "out.txt")
    assert error.code == 99 and not isinstance(error.code, Result)
    assert "99" in str(error) and "in.rtf" in str(error)


def test_the_call_releases_the_interpreter_lock(tmp_path):
    # The input is a named pipe: the library blocks opening it until this process opens the
    # other end. That can only happen while the conversion runs if the lock was released;
    # otherwise the child hangs and is stopped by the timeout.
    if not hasattr(os, "mkfifo"):
        pytest.skip("no named pipes on this system")
    pipe = tmp_path / "pipe.rtf"
    os.mkfifo(pipe)
    script = textwrap.dedent(
        """
        import sys, threading, vintrel
        pipe, target, data = sys.argv[1], sys.argv[2], sys.argv[3].encode()
        worker = threading.Thread(target=vintrel.convert, args=(pipe, target))
        worker.start()
        with open(pipe, "wb") as end:
            end.write(data)
        worker.join()
        """
    )
    subprocess.run(
        [sys.executable, "-c", script, str(pipe), str(tmp_path / "out.txt"), HELLO.decode()],
        check=True,
        timeout=30,
    )
    assert (tmp_path / "out.txt").read_bytes() == HELLO_MARKUP
