"""convert_bytes(): the same markup as a file conversion, the code of failed documents, and
nothing left behind, through memory files and through temporary files."""

import os
import tempfile

import pytest

import vintrel
from conftest import HELLO, HELLO_MARKUP, PLAIN
from vintrel import Converted, Result, VintrelError, _library

WAYS = ["temporary files"] + (["memory files"] if _library._memfd_usable() else [])


@pytest.fixture(params=WAYS)
def way(request, monkeypatch, tmp_path):
    """Each test once per way of holding the files; temporary files go to a folder of their
    own, which is checked to be empty afterwards, and no descriptor may stay open."""
    monkeypatch.setattr(_library, "use_memfd", request.param == "memory files")
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    descriptors = set(os.listdir("/proc/self/fd")) if os.path.isdir("/proc/self/fd") else set()
    yield request.param
    assert list(scratch.iterdir()) == []
    if descriptors:
        assert set(os.listdir("/proc/self/fd")) <= descriptors


def test_the_markup_of_a_document_in_memory(way, tmp_path):
    assert vintrel.convert_bytes(HELLO) == HELLO_MARKUP
    assert vintrel.convert_bytes(bytearray(b"{a}")) == PLAIN + b"a"
    assert vintrel.convert_bytes(memoryview(b"xx{a}")[2:]) == PLAIN + b"a"
    assert vintrel.convert_bytes(b"") == b""
    # Larger than any buffer on the way, and equal to the conversion of the same file.
    big = b"{\\rtf1 " + b"".join(b"\\b %d\\b0  \\i x\\i0\\par " % n for n in range(100000)) + b"}"
    source, target = tmp_path / "big.rtf", tmp_path / "big.txt"
    source.write_bytes(big)
    vintrel.convert(source, target)
    assert len(big) > 1_000_000
    assert vintrel.convert_bytes(big) == target.read_bytes()


def test_failed_documents_give_their_code_and_markup(way):
    for data, code, kept in [(b"{x{a", Result.UNCLOSED_GROUP, PLAIN + b"xa"),
                             (b"{a}}", Result.UNBALANCED_CLOSE, PLAIN + b"a"),
                             (b"{\\'4g}", Result.BAD_HEX_DIGIT, b"")]:  # fmt: skip
        converted = vintrel.convert_bytes(data, check=False)
        assert isinstance(converted, Converted) and type(converted.code) is Result
        assert tuple(converted) == (code, kept)
        with pytest.raises(VintrelError) as caught:
            vintrel.convert_bytes(data)
        assert (caught.value.code, caught.value.output) == (code, kept)
        assert caught.value.path is None and str(caught.value).startswith("document in memory")
    assert vintrel.convert_bytes(HELLO, check=False) == (Result.OK, HELLO_MARKUP)


def test_nothing_is_left_behind_on_an_interrupt(way, monkeypatch):
    # An interrupt that arrives while the library runs is raised when it returns.
    real = _library.call

    def interrupted(source, target):
        real(source, target)
        raise KeyboardInterrupt

    monkeypatch.setattr(_library, "call", interrupted)
    with pytest.raises(KeyboardInterrupt):
        vintrel.convert_bytes(HELLO)


def test_what_is_not_bytes_is_refused(way):
    with pytest.raises(TypeError):
        vintrel.convert_bytes("{\\rtf1 text}")
