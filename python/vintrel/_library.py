"""The C library through ctypes: loading it, the result codes, the errors, and the conversions
of one file and of one document in memory."""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import os
import sys
import tempfile
import threading
from pathlib import Path
from typing import Literal, NamedTuple, Optional, Union, overload

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Result(enum.IntEnum):
    """The result codes of vintrel.h, named without their "Result" prefix."""

    OK = 0
    UNBALANCED_CLOSE = 1
    OUT_OF_MEMORY = 2
    UNCLOSED_GROUP = 3
    BAD_HEX_DIGIT = 4
    BAD_TABLE_ENTRY = 5
    BAD_SCANNER_STATE = 6
    END_OF_FILE_IN_CONTROL_WORD = 7
    INPUT_OPEN_FAILED = 8
    OUTPUT_OPEN_FAILED = 9
    OUTPUT_WRITE_FAILED = 10
    INPUT_READ_FAILED = 11

    @property
    def c_name(self) -> str:
        """The name of the code in vintrel.h, such as "ResultUnclosedGroup"."""
        return "Result" + "".join(word.capitalize() for word in self.name.split("_"))


_MEANINGS = {
    Result.OK: "the conversion succeeded",
    Result.UNBALANCED_CLOSE: "a closing brace has no open group",
    Result.OUT_OF_MEMORY: "memory ran out, or a table outgrew its budget",
    Result.UNCLOSED_GROUP: "the input ended with groups still open",
    Result.BAD_HEX_DIGIT: "a \\' escape holds a byte that is not a hexadecimal digit",
    Result.BAD_TABLE_ENTRY: "an internal table entry has no handling",
    Result.BAD_SCANNER_STATE: "the scanner reached an undefined state",
    Result.END_OF_FILE_IN_CONTROL_WORD: "the input ended inside a control word",
    Result.INPUT_OPEN_FAILED: "the input file cannot be opened",
    Result.OUTPUT_OPEN_FAILED: "the output file cannot be opened",
    Result.OUTPUT_WRITE_FAILED: "writing the output file failed",
    Result.INPUT_READ_FAILED: "reading the input file failed",
}

# The codes that are about the output file; every other one is about the input.
_OUTPUT_CODES = (Result.OUTPUT_OPEN_FAILED, Result.OUTPUT_WRITE_FAILED)


def as_result(code: int) -> Union[Result, int]:
    """The code as a Result, or as the plain int for a code newer than this package."""
    try:
        return Result(code)
    except ValueError:
        return code


def _reason(code: Union[Result, int], source: Optional[str], target: Optional[str]) -> str:
    """Why a file could not be opened, found by looking at it after the call, or ""."""
    try:
        if code == Result.INPUT_OPEN_FAILED and source is not None:
            if os.path.isdir(source):
                return os.strerror(21)  # EISDIR: the library refuses to read a directory
            with open(source, "rb"):
                return ""
        if code == Result.OUTPUT_OPEN_FAILED and target is not None and source is not None:
            if os.path.exists(target) and os.path.samefile(source, target):
                return "is the same file as the input"
            if os.path.isdir(target):
                return os.strerror(21)
            folder = os.path.dirname(os.path.abspath(target))
            if not os.path.isdir(folder):
                return os.strerror(2)  # ENOENT
            if not os.access(folder, os.W_OK):
                return os.strerror(13)  # EACCES
    except OSError as error:
        return error.strerror or ""
    return ""


class VintrelError(Exception):
    """A conversion whose result was not OK.

    code
        a Result, or a plain int for a code newer than this package
    input_path, output_path
        the two paths as given (None for a document converted in memory)
    output
        for convert_bytes, the markup written before the failure; None otherwise (the output
        file keeps it)

    The message names the file that the failure is about: the output for OUTPUT_OPEN_FAILED
    and OUTPUT_WRITE_FAILED, the input for every other code.
    """

    code: Union[Result, int]
    input_path: Optional[Union[str, bytes]]
    output_path: Optional[Union[str, bytes]]
    output: Optional[bytes]

    def __init__(
        self,
        code: int,
        input_path: Optional[Union[str, bytes]] = None,
        output_path: Optional[Union[str, bytes]] = None,
        output: Optional[bytes] = None,
    ) -> None:
        self.code = as_result(code)
        self.input_path = input_path
        self.output_path = output_path
        self.output = output
        super().__init__(self._message())

    @property
    def path(self) -> Optional[Union[str, bytes]]:
        """The path the failure is about (None for a document converted in memory)."""
        return self.output_path if self.code in _OUTPUT_CODES else self.input_path

    def _message(self) -> str:
        if isinstance(self.code, Result):
            text = "%s (%d): %s" % (self.code.c_name, self.code, _MEANINGS[self.code])
        else:
            text = "result %d, unknown to this version of the package" % self.code
        path = self.path
        if path is None:
            return "document in memory: " + text
        source = None if self.input_path is None else os.fsdecode(self.input_path)
        target = None if self.output_path is None else os.fsdecode(self.output_path)
        reason = _reason(self.code, source, target)
        if reason:
            text += " (%s)" % reason
        return "%r: %s" % (os.fsdecode(path), text)


def path_bytes(path: PathArg) -> bytes:
    """The path as the bytes the library is given; ValueError for a NUL byte, as open()."""
    path = os.fspath(path)
    if isinstance(path, str):
        if "\0" in path:
            raise ValueError("embedded null character in path")
        # The library opens narrow paths, which Windows reads in the ANSI code page.
        return path.encode("mbcs") if os.name == "nt" else os.fsencode(path)
    if not isinstance(path, bytes):
        raise TypeError("expected str, bytes or os.PathLike, not %s" % type(path).__name__)
    if b"\0" in path:
        raise ValueError("embedded null byte in path")
    return path


def _bundled_library() -> Optional[Path]:
    names = {"win32": "vintrel.dll", "darwin": "libvintrel.dylib"}
    path = Path(__file__).with_name(names.get(sys.platform, "libvintrel.so"))
    return path if path.is_file() else None


class _Library:
    """The loaded library and its one function."""

    def __init__(self, path: str) -> None:
        self.path = path
        # CDLL, not PyDLL: a call releases the interpreter's lock while the library runs.
        self._dll = ctypes.CDLL(path)
        self.function = self._dll.vintrel
        self.function.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.function.restype = ctypes.c_int


_loaded: Optional[_Library] = None
_loading = threading.Lock()


def library() -> _Library:
    """The library, loaded at the first call: the file VINTREL_LIBRARY names, else the one
    inside the package, else the system's "vintrel"."""
    global _loaded
    if _loaded is None:
        with _loading:
            if _loaded is None:
                chosen = os.environ.get("VINTREL_LIBRARY")
                if not chosen:
                    bundled = _bundled_library()
                    chosen = str(bundled) if bundled else ctypes.util.find_library("vintrel")
                if not chosen:
                    raise OSError(
                        "libvintrel not found: the package holds no library and the system "
                        "has none; reinstall the package or set VINTREL_LIBRARY to its path"
                    )
                _loaded = _Library(chosen)
    return _loaded


def library_path() -> str:
    """The path of the shared library that the conversions use (loading it if need be)."""
    return library().path


def call(source: bytes, target: bytes) -> Union[Result, int]:
    """One call of the library on two encoded paths."""
    return as_result(library().function(source, target))


@overload
def convert(input_path: PathArg, output_path: PathArg, *, check: Literal[True] = ...) -> None:
    ...


@overload
def convert(
    input_path: PathArg, output_path: PathArg, *, check: Literal[False]
) -> Union[Result, int]:
    ...


def convert(input_path: PathArg, output_path: PathArg, *, check: bool = True):
    """Converts the RTF file input_path into markup written to output_path.

    Paths are str, bytes or os.PathLike; bytes reach the library unchanged. A path holding a
    NUL byte raises ValueError, as open() does. Unless the result is OK, raises VintrelError;
    with check=False returns the result instead (Result.OK on success). On a failure the
    output keeps what was written before it; when the input cannot be opened no output is
    created. The output is the document's own bytes: read it in binary mode.
    """
    source, target = path_bytes(input_path), path_bytes(output_path)
    code = call(source, target)
    if not check:
        return code
    if code != Result.OK:
        raise VintrelError(code, os.fspath(input_path), os.fspath(output_path))
    return None


class Converted(NamedTuple):
    """The outcome of convert_bytes(check=False): the code and the markup written."""

    code: Union[Result, int]
    output: bytes


def _write_all(fd: int, data: memoryview) -> None:
    while data:
        data = data[os.write(fd, data) :]


def _read_all(fd: int) -> bytes:
    size = os.fstat(fd).st_size
    chunks = []
    offset = 0
    while offset < size:
        chunk = os.pread(fd, size - offset, offset)
        if not chunk:
            break
        chunks.append(chunk)
        offset += len(chunk)
    return b"".join(chunks)


def _memfd_usable() -> bool:
    return hasattr(os, "memfd_create") and os.path.isdir("/proc/self/fd")


# Where convert_bytes keeps its two files: anonymous memory files where the system has them,
# else private temporary files. A test switches it to see both ways work.
use_memfd = _memfd_usable()


def _convert_in_memory_files(data: memoryview) -> Converted:
    flags = getattr(os, "MFD_CLOEXEC", 0)
    source = os.memfd_create("vintrel-input", flags)
    try:
        target = os.memfd_create("vintrel-output", flags)
        try:
            _write_all(source, data)
            # The library opens each one anew by its /proc name; the descriptors kept here
            # still read from the start.
            code = call(b"/proc/self/fd/%d" % source, b"/proc/self/fd/%d" % target)
            return Converted(code, _read_all(target))
        finally:
            os.close(target)
    finally:
        os.close(source)


def _convert_in_temporary_files(data: memoryview) -> Converted:
    with tempfile.TemporaryDirectory(prefix="vintrel-") as folder:
        source = os.path.join(folder, "input.rtf")
        target = os.path.join(folder, "output.txt")
        with open(source, "wb") as file:
            file.write(data)
        code = call(path_bytes(source), path_bytes(target))
        try:
            with open(target, "rb") as file:
                output = file.read()
        except FileNotFoundError:
            output = b""
        return Converted(code, output)


@overload
def convert_bytes(data: bytes, *, check: Literal[True] = ...) -> bytes:
    ...


@overload
def convert_bytes(data: bytes, *, check: Literal[False]) -> Converted:
    ...


def convert_bytes(data, *, check=True):
    """Converts an RTF document held in memory and returns its markup as bytes.

    data is any bytes-like object. The document passes through two anonymous memory files
    on Linux and through two private temporary files elsewhere; nothing is left behind,
    whatever happens, a KeyboardInterrupt included. Unless the result is OK, raises
    VintrelError, whose `output` holds the markup written before the failure; with
    check=False returns a Converted (code, output) instead, for documents such as those with
    an unclosed group that convert with a non-zero result and still give markup.

    The markup is in the document's own code page, not UTF-8: keep it as bytes, or decode it
    with the code page the document declares.
    """
    view = memoryview(data).cast("B")
    if use_memfd:
        result = _convert_in_memory_files(view)
    else:
        result = _convert_in_temporary_files(view)
    if not check:
        return result
    if result.code != Result.OK:
        raise VintrelError(result.code, output=result.output)
    return result.output
