"""ctypes binding of libvintrel: converts an RTF file into vintrel tag markup.

    import vintrel
    vintrel.convert("letter.rtf", "letter.txt")   # raises vintrel.VintrelError on failure

The library is looked up as VINTREL_LIBRARY names it, else by the system's rules for
"vintrel" (libvintrel.so.1, vintrel.dll, libvintrel.dylib). Paths may be str, bytes or
os.PathLike; they reach the library as bytes, unchanged when given as bytes.
"""

import ctypes
import ctypes.util
import enum
import os

__all__ = ["Result", "VintrelError", "Library", "load", "convert"]


class Result(enum.IntEnum):
    """The result codes of vintrel.h, under the same names without their "Result" prefix."""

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
    Result.OUTPUT_OPEN_FAILED: "the output file cannot be opened, or is the input file",
    Result.OUTPUT_WRITE_FAILED: "writing the output file failed",
    Result.INPUT_READ_FAILED: "reading the input file failed",
}


class VintrelError(Exception):
    """A conversion that returned a result other than OK.

    `code` is a Result, or a plain int for a code newer than this module; `input_path` and
    `output_path` are the paths as the library received them (bytes). The output file keeps
    what was written before the failure.
    """

    def __init__(self, code, input_path, output_path):
        try:
            code = Result(code)
            text = "Result%s (%d): %s" % (
                "".join(word.capitalize() for word in code.name.split("_")),
                code,
                _MEANINGS[code],
            )
        except ValueError:
            text = "result %d, unknown to this binding" % code
        super().__init__("%s: %s" % (os.fsdecode(input_path), text))
        self.code = code
        self.input_path = input_path
        self.output_path = output_path


def _path_bytes(path):
    if isinstance(path, bytes):
        return path
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    if os.name == "nt":
        # The C library opens narrow paths in the ANSI code page, not in UTF-8.
        return path.encode("mbcs")
    return os.fsencode(path)


class Library:
    """One loaded copy of the shared library."""

    def __init__(self, path=None):
        if path is None:
            path = os.environ.get("VINTREL_LIBRARY") or ctypes.util.find_library("vintrel")
            if path is None:
                raise OSError("libvintrel not found: set VINTREL_LIBRARY to its path")
        self._dll = ctypes.CDLL(os.fspath(path))
        self._vintrel = self._dll.vintrel
        self._vintrel.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self._vintrel.restype = ctypes.c_int

    def call(self, input_path, output_path):
        """Runs one conversion and returns its code: a Result, or an int if it is unknown."""
        code = self._vintrel(_path_bytes(input_path), _path_bytes(output_path))
        try:
            return Result(code)
        except ValueError:
            return code

    def convert(self, input_path, output_path):
        """Converts input_path into output_path; raises VintrelError unless the result is OK."""
        source, target = _path_bytes(input_path), _path_bytes(output_path)
        code = self._vintrel(source, target)
        if code != Result.OK:
            raise VintrelError(code, source, target)


_default = None


def load(path=None):
    """Returns the library of `path`, or the one found by default, loaded once."""
    global _default
    if path is not None:
        return Library(path)
    if _default is None:
        _default = Library()
    return _default


def convert(input_path, output_path):
    """Converts with the default library; see Library.convert."""
    load().convert(input_path, output_path)
