"""vintrel: converts Rich Text Format documents into a compact tag markup.

    import vintrel
    vintrel.convert("letter.rtf", "letter.txt")        # raises vintrel.VintrelError
    markup = vintrel.convert_bytes(rtf_bytes)          # bytes in, bytes out
    outcomes = vintrel.convert_many(["inbox/"], "out")  # many files on a thread pool
    events = vintrel.markup.parse(markup)              # the markup as typed events

The output is the document's text in its own code page (often Windows-1252), not UTF-8:
read it as bytes. The package carries its own copy of the C library; VINTREL_LIBRARY, when
set, names another one to load instead.
"""

from . import markup
from ._batch import FolderError, Outcome, convert_many, plan
from ._library import (
    Converted,
    Result,
    VintrelError,
    convert,
    convert_bytes,
    library_path,
)

try:
    from ._version import __version__  # written by setup.py from include/vintrel.h
except ImportError:  # the source tree itself, not an installed package
    __version__ = "0+unknown"

__all__ = [
    "Converted",
    "FolderError",
    "Outcome",
    "Result",
    "VintrelError",
    "__version__",
    "convert",
    "convert_bytes",
    "convert_many",
    "library_path",
    "markup",
    "plan",
]
