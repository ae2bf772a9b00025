"""The C library through ctypes: loading it, the result codes, the errors, and the conversions
of one file and of one document in memory."""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import errno
import os
import stat
import sys
import tempfile
import threading
from pathlib import Path
from typing import (
    TYPE_CHECKING,
    Any,
    Callable,
    Dict,
    Literal,
    NamedTuple,
    Optional,
    Tuple,
    Union,
    overload,
)

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
if TYPE_CHECKING:
    # What convert_bytes and markup.parse take: any object with the buffer protocol.
    from _typeshed import ReadableBuffer as BytesLike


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
    Result.OUT_OF_MEMORY: "memory ran out, or the conversion passed its memory budget",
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


def quote(path: Union[str, bytes]) -> str:
    """The path between single quotes as the command-line tool shows it: quotes, backslashes
    and control characters written as C escapes, so that a name cannot break a message."""
    text = os.fsdecode(path)
    quoted = ["'"]
    for character in text:
        value = ord(character)
        if character in _ESCAPES:
            quoted.append(_ESCAPES[character])
        elif value < 0x20 or value == 0x7F:
            quoted.append("\\x%02x" % value)
        elif 0xDC80 <= value <= 0xDCFF:  # a byte that the file system encoding cannot decode
            quoted.append("\\x%02x" % (value - 0xDC00))
        else:
            quoted.append(character)
    quoted.append("'")
    return "".join(quoted)


_ESCAPES = {"'": "\\'", "\\": "\\\\", "\n": "\\n", "\t": "\\t"}


def _input_problem(source: str) -> str:
    """Why the input cannot be opened, found by looking at it after the call, or ""."""
    try:
        info = os.stat(source)
    except OSError as error:
        return error.strerror or ""
    if stat.S_ISDIR(info.st_mode):
        return os.strerror(errno.EISDIR)  # the library refuses to read a directory
    if not os.access(source, os.R_OK):
        return os.strerror(errno.EACCES)
    return ""


def _output_problem(target: str) -> str:
    """Why the output cannot be created or emptied, or ""."""
    try:
        info = os.stat(target)
    except OSError as error:
        if error.errno != errno.ENOENT:
            return error.strerror or ""
    else:
        if stat.S_ISDIR(info.st_mode):
            return os.strerror(errno.EISDIR)
        if not os.access(target, os.W_OK):
            return os.strerror(errno.EACCES)
        return ""
    folder = os.path.dirname(target) or os.curdir
    try:
        info = os.stat(folder)
    except OSError as error:
        return error.strerror or ""
    if not stat.S_ISDIR(info.st_mode):
        return os.strerror(errno.ENOTDIR)
    if not os.access(folder, os.W_OK | os.X_OK):
        return os.strerror(errno.EACCES)
    return ""


def _same_file(source: Optional[str], target: Optional[str]) -> bool:
    try:
        return source is not None and target is not None and os.path.samefile(source, target)
    except OSError:
        return False


def _restore(cls: type, args: Tuple[Any, ...]) -> BaseException:
    """An exception of cls with args but without running its __init__; pickle and copy then
    give it the attributes of the original."""
    error: BaseException = cls.__new__(cls, *args)
    error.args = args
    return error


class ValueEquality:
    """Makes an exception pickle, copy and compare by value: its type, its args and its
    attributes, whatever its __init__ takes. Without it, an exception whose __init__ takes
    other arguments than its args cannot be rebuilt in another process."""

    args: Tuple[Any, ...]

    def __reduce__(self) -> Tuple[Callable[..., BaseException], Tuple[Any, ...], Dict[str, Any]]:
        return _restore, (type(self), self.args), dict(vars(self))

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self) or not isinstance(other, ValueEquality):
            return NotImplemented
        return self.args == other.args and vars(self) == vars(other)

    def __ne__(self, other: object) -> bool:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def __hash__(self) -> int:
        return hash((type(self), self.args))


class VintrelError(ValueEquality, Exception):
    """A conversion whose result was not OK.

    code
        a Result, or a plain int for a code newer than this package
    input_path, output_path
        the two paths as given (None for a document converted in memory)
    output
        for convert_bytes, the markup written before the failure; None otherwise (the output
        file keeps it)

    The message names the file that the failure is about: the output for OUTPUT_OPEN_FAILED
    and OUTPUT_WRITE_FAILED, the input for every other code; it gives the reason where
    looking at the files after the call finds one, else the meaning of the code, and ends
    with the code's name and value, as the command-line tool writes it:
    'out/x.txt': No such file or directory (ResultOutputOpenFailed, 9).
    reason, when given, is used as that reason instead of looking.

    The error pickles and copies with every attribute and its message, so that it comes
    back unchanged from a worker process, and two errors are equal when their type,
    attributes and message are.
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
        *,
        reason: Optional[str] = None,
    ) -> None:
        self.code = as_result(code)
        self.input_path = input_path
        self.output_path = output_path
        self.output = output
        super().__init__(self._message(reason))

    @property
    def path(self) -> Optional[Union[str, bytes]]:
        """The path the failure is about (None for a document converted in memory)."""
        return self.output_path if self.code in _OUTPUT_CODES else self.input_path

    def _message(self, reason: Optional[str]) -> str:
        if isinstance(self.code, Result):
            code = "(%s, %d)" % (self.code.c_name, self.code)
            meaning = _MEANINGS[self.code]
        else:
            code = "(result, %d)" % self.code
            meaning = "a result unknown to this version"
        path = self.path
        if path is None:
            return "document in memory: %s %s" % (meaning, code)
        source = None if self.input_path is None else os.fsdecode(self.input_path)
        target = None if self.output_path is None else os.fsdecode(self.output_path)
        separator = ": "
        if reason is None:
            reason = ""
            if self.code == Result.INPUT_OPEN_FAILED and source is not None:
                reason = _input_problem(source)
            elif self.code == Result.OUTPUT_OPEN_FAILED and target is not None:
                if _same_file(source, target):
                    reason, separator = "is the same file as the input", " "
                else:
                    reason = _output_problem(target)
        return "%s%s%s %s" % (quote(path), separator, reason or meaning, code)


BYTES_HINT = "for example data.encode() or open(path, 'rb').read()"


def bytes_view(data: object, function: str) -> memoryview:
    """data as a flat view of bytes; TypeError, saying what to pass, for anything else."""
    if not isinstance(data, str):
        try:
            view = memoryview(data)  # type: ignore[arg-type]
        except TypeError:
            pass
        else:
            if not view.c_contiguous:
                view = memoryview(view.tobytes())
            return view.cast("B")
    raise TypeError(
        "%s: expected bytes-like (%s), got %s" % (function, BYTES_HINT, type(data).__name__)
    )


def path_bytes(path: PathArg, what: str = "path") -> bytes:
    """The path as the bytes the library is given; ValueError for a NUL byte, as open(), and
    TypeError naming what (such as "convert: input_path") for what is not a path."""
    given = path
    try:
        path = os.fspath(path)
    except TypeError:
        pass
    if isinstance(path, str):
        if "\0" in path:
            raise ValueError("embedded null character in path")
        # The library opens narrow paths, which Windows reads in the ANSI code page.
        return path.encode("mbcs") if os.name == "nt" else os.fsencode(path)
    if not isinstance(path, bytes):
        raise TypeError(
            "%s: expected str, bytes or os.PathLike, got %s" % (what, type(given).__name__)
        )
    if b"\0" in path:
        raise ValueError("embedded null byte in path")
    return path


def _bundled_library() -> Optional[Path]:
    names = {"win32": "vintrel.dll", "darwin": "libvintrel.dylib"}
    path = Path(__file__).with_name(names.get(sys.platform, "libvintrel.so"))
    return path if path.is_file() else None


class _Library:
    """The loaded library and its two functions: the byte form and the UTF-8 form."""

    def __init__(self, path: str) -> None:
        self.path = path
        # CDLL, not PyDLL: a call releases the interpreter's lock while the library runs.
        self._dll = ctypes.CDLL(path)
        self.function = self._function("vintrel")
        self._utf8: Optional[Any] = None

    def _function(self, name: str) -> Any:
        function = getattr(self._dll, name)
        function.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        function.restype = ctypes.c_int
        return function

    @property
    def utf8_function(self) -> Any:
        """vintrel_utf8; OSError for a library older than it."""
        if self._utf8 is None:
            try:
                self._utf8 = self._function("vintrel_utf8")
            except AttributeError:
                raise OSError(
                    "%s has no vintrel_utf8 (the UTF-8 form of the markup): it is older than "
                    "this package" % self.path
                ) from None
        return self._utf8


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


def call_utf8(source: bytes, target: bytes) -> Union[Result, int]:
    """One call of the UTF-8 form (vintrel_utf8) on two encoded paths."""
    return as_result(library().utf8_function(source, target))


@overload
def convert(
    input_path: PathArg, output_path: PathArg, *, check: Literal[True] = ..., utf8: bool = ...
) -> None:
    ...


@overload
def convert(
    input_path: PathArg, output_path: PathArg, *, check: Literal[False], utf8: bool = ...
) -> Union[Result, int]:
    ...


@overload
def convert(
    input_path: PathArg, output_path: PathArg, *, check: bool, utf8: bool = ...
) -> Union[Result, int, None]:
    ...


def convert(
    input_path: PathArg, output_path: PathArg, *, check: bool = True, utf8: bool = False
) -> Union[Result, int, None]:
    """Converts the RTF file input_path into markup written to output_path.

    Paths are str, bytes or os.PathLike; bytes reach the library unchanged. A path holding a
    NUL byte raises ValueError, as open() does. Unless the result is OK, raises VintrelError;
    with check=False returns the result instead (Result.OK on success). On a failure the
    output keeps what was written before it; when the input cannot be opened no output is
    created. The output is the document's own bytes: read it in binary mode.

    The input is not checked to be RTF: the converter reads any bytes as a document. Text
    outside any group is written as it is, without tags, so a file of plain text converts
    with result OK into its own text (less the backslashes and braces it reads as control
    words and groups), and a binary file into whatever its bytes read as, with result OK or
    a failure such as UNBALANCED_CLOSE.

    utf8=True writes the UTF-8 form (the library's vintrel_utf8): the same tags in the same
    places, with the text and the font names decoded into UTF-8 by the document's code page or
    the font's charset, and each \\u character in place of its fallback. The result codes are
    the same.
    """
    source = path_bytes(input_path, "convert: input_path")
    target = path_bytes(output_path, "convert: output_path")
    code = (call_utf8 if utf8 else call)(source, target)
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


def _convert_in_memory_files(data: memoryview, utf8: bool) -> Converted:
    flags = getattr(os, "MFD_CLOEXEC", 0)
    source = os.memfd_create("vintrel-input", flags)
    try:
        target = os.memfd_create("vintrel-output", flags)
        try:
            _write_all(source, data)
            # The library opens each one anew by its /proc name; the descriptors kept here
            # still read from the start.
            code = (call_utf8 if utf8 else call)(
                b"/proc/self/fd/%d" % source, b"/proc/self/fd/%d" % target
            )
            return Converted(code, _read_all(target))
        finally:
            os.close(target)
    finally:
        os.close(source)


def _convert_in_temporary_files(data: memoryview, utf8: bool) -> Converted:
    with tempfile.TemporaryDirectory(prefix="vintrel-") as folder:
        source = os.path.join(folder, "input.rtf")
        target = os.path.join(folder, "output.txt")
        with open(source, "wb") as file:
            file.write(data)
        code = (call_utf8 if utf8 else call)(path_bytes(source), path_bytes(target))
        try:
            with open(target, "rb") as file:
                output = file.read()
        except FileNotFoundError:
            output = b""
        return Converted(code, output)


@overload
def convert_bytes(data: BytesLike, *, check: Literal[True] = ..., utf8: bool = ...) -> bytes:
    ...


@overload
def convert_bytes(data: BytesLike, *, check: Literal[False], utf8: bool = ...) -> Converted:
    ...


@overload
def convert_bytes(
    data: BytesLike, *, check: bool, utf8: bool = ...
) -> Union[bytes, Converted]:
    ...


def convert_bytes(
    data: BytesLike, *, check: bool = True, utf8: bool = False
) -> Union[bytes, Converted]:
    """Converts an RTF document held in memory and returns its markup as bytes.

    data is any bytes-like object (bytes, bytearray, memoryview, an array); a str raises
    TypeError, since the document's bytes are what the converter reads: pass
    text.encode() or open(path, "rb").read(). The document passes through two anonymous
    memory files on Linux and through two private temporary files elsewhere; nothing is left
    behind, whatever happens, a KeyboardInterrupt included. Unless the result is OK, raises
    VintrelError, whose `output` holds the markup written before the failure; with
    check=False returns a Converted (code, output) instead, for documents such as those with
    an unclosed group that convert with a non-zero result and still give markup.

    The input is not checked to be RTF: bytes that are not RTF are read as a document too.
    Text outside any group is written as it is, without tags: convert_bytes(b"plain")
    returns b"plain", and binary data gives whatever its bytes read as, with result OK or a
    failure such as UNBALANCED_CLOSE.

    The markup is in the document's own code page, not UTF-8: keep it as bytes, or decode it
    with the code page the document declares. utf8=True gives the UTF-8 form instead (see
    convert): output.decode("utf-8") is then its text, and markup.parse(output, utf8=True)
    reads it with str texts.
    """
    view = bytes_view(data, "convert_bytes")
    if use_memfd:
        result = _convert_in_memory_files(view, utf8)
    else:
        result = _convert_in_temporary_files(view, utf8)
    if not check:
        return result
    if result.code != Result.OK:
        raise VintrelError(result.code, output=result.output)
    return result.output
