"""Many files at once: where each output goes, the checks made before anything is written, and
the conversions on a pool of threads."""

from __future__ import annotations

import errno
import os
import random
import re
import socket
import stat
import threading
import time
import warnings
from typing import (
    Any,
    Dict,
    Iterable,
    List,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Union,
)

from ._library import (
    PathArg,
    Result,
    VintrelError,
    as_result,
    call,
    call_utf8,
    library,
    path_bytes,
    quote,
)

_RTF = b".rtf"


class Outcome(NamedTuple):
    """What became of one input of convert_many.

    input, output
        the input file and the output it was converted into (str paths)
    code
        the result: Result.OK, another Result, or a plain int for a code newer than this
        package
    size
        the bytes in the output file, or None when no output was written
    seconds
        the wall-clock time the conversion took
    """

    input: str
    output: str
    code: Union[Result, int]
    size: Optional[int]
    seconds: float

    @property
    def ok(self) -> bool:
        """True when the conversion succeeded (code is Result.OK)."""
        return self.code == Result.OK

    def error(self) -> Optional[VintrelError]:
        """The failure as a VintrelError, or None when the conversion succeeded.

        Its message is the line the command-line tool writes for the same failure, such as
        'in/x.rtf': No such file or directory (ResultInputOpenFailed, 8); the reason is found
        by looking at the files when error() is called. The error is made, not raised."""
        if self.ok:
            return None
        reason = None
        folder = _folder(self.output)
        if self.code == Result.OUTPUT_OPEN_FAILED and not os.path.isdir(folder):
            problem = _folder_problem(folder) or os.strerror(errno.ENOENT)
            reason = "cannot create folder %s: %s" % (quote(folder), problem)
        return VintrelError(self.code, self.input, self.output, reason=reason)


class FolderError(OSError):
    """The output folder of a batch cannot be created; nothing was converted.

    errno, strerror and filename are those of the failure; the message is the tool's:
    cannot create folder 'out': Not a directory. It pickles and copies with them, and
    compares by value."""

    def __str__(self) -> str:
        folder = "?" if self.filename is None else quote(self.filename)
        return "cannot create folder %s: %s" % (folder, self.strerror)

    def __reduce__(self) -> Tuple[type, Tuple[Any, ...], Dict[str, Any]]:
        # OSError keeps the file name apart from its args.
        return type(self), (self.errno, self.strerror, self.filename), dict(vars(self))

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self) or not isinstance(other, FolderError):
            return NotImplemented
        return self.__reduce__() == other.__reduce__()

    def __hash__(self) -> int:
        return hash((type(self), self.errno, self.filename))


def _folder_errno(folder: str) -> int:
    """Why the folder cannot be created, as an errno value found from the nearest part of it
    that exists, or 0."""
    path = folder
    while True:
        try:
            info = os.stat(path)
        except OSError as error:
            if error.errno != errno.ENOENT:
                return error.errno or errno.EIO
        else:
            if not stat.S_ISDIR(info.st_mode):
                return errno.ENOTDIR
            if path != folder and not os.access(path, os.W_OK | os.X_OK):
                return errno.EACCES
            return 0
        parent = os.path.dirname(path)
        if parent == path or not parent:
            return 0
        path = parent


def _folder_problem(folder: str) -> str:
    """Why the folder cannot be created, in words, or an empty string."""
    code = _folder_errno(folder)
    return os.strerror(code) if code else ""


def check_output_dir(folder: str) -> None:
    """FolderError when the output folder of a batch cannot be one: a file in the way, or
    a nearest existing folder that may not be written. The folder is made as its first
    output is written."""
    code = _folder_errno(folder)
    if code:
        raise FolderError(code, os.strerror(code), folder)


def _has_rtf_name(name: str) -> bool:
    """True when the name ends in ".rtf" in any ASCII case and has something before it."""
    encoded = os.fsencode(name)
    return len(encoded) > len(_RTF) and encoded[-4:].lower() == _RTF


def _output_name(name: str, suffix: str) -> str:
    """The output name of an input name: a final ".rtf" in any case replaced by the suffix,
    which is appended to any other name."""
    return (name[:-4] if _has_rtf_name(name) else name) + suffix


def _check_suffix(suffix: str) -> None:
    if "/" in suffix or "\\" in suffix:
        raise ValueError("the suffix %s holds a path separator" % quote(suffix))


def _fold(path: str) -> bytes:
    """A path in the form two outputs are compared in: absolute, ASCII letters in lower case."""
    return os.fsencode(os.path.abspath(path)).lower()


def plan(
    inputs: Iterable[PathArg], output_dir: PathArg, *, suffix: str = ".txt"
) -> List[Tuple[str, str]]:
    """The (input, output) pairs that convert_many would convert, in its order.

    Raises ValueError, before anything is written, when two outputs would be the same file or
    an output names an input; see convert_many for the rules.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs must be a collection of paths, not a single path")
    try:
        given_inputs = list(inputs)
    except TypeError:
        raise TypeError(
            "inputs: expected a collection of paths, got %s" % type(inputs).__name__
        ) from None
    if not isinstance(suffix, str):
        raise TypeError("suffix: expected str, got %s" % type(suffix).__name__)
    _check_suffix(suffix)
    path_bytes(output_dir, "output_dir")
    folder = os.fsdecode(os.fspath(output_dir))
    pairs: List[Tuple[str, str]] = []
    for number, given in enumerate(given_inputs):
        path_bytes(given, "inputs[%d]" % number)
        source = os.fsdecode(os.fspath(given))
        if os.path.isdir(source):
            found = []
            for top, _, files in os.walk(source):  # links to directories are not entered
                relative = os.path.relpath(top, source)
                for name in files:
                    path = os.path.join(top, name)
                    if _has_rtf_name(name) and os.path.isfile(path):
                        parts = [] if relative == os.curdir else relative.split(os.sep)
                        found.append((parts + [name], path))
            for parts, path in sorted(found):
                target = os.path.join(folder, *parts[:-1], _output_name(parts[-1], suffix))
                pairs.append((path, target))
        else:
            # A name given with a slash at its end (a folder that is not there) is named by
            # its last part, as the tool names it: missing/ into output_dir/missing.txt.
            name = os.path.basename(source.rstrip("/" + os.sep) or source)
            pairs.append((source, os.path.join(folder, _output_name(name, suffix))))
    pairs = [(source, os.path.normpath(target)) for source, target in pairs]
    lines = _collisions(pairs)
    if lines:
        raise ValueError("\n".join(lines))
    return pairs


# At most this many collisions are named, as the tool names them.
_COLLISIONS_SHOWN = 20


def _file_id(path: str) -> Optional[Tuple[int, int]]:
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino


Place = Tuple[int, int, bytes]


class _Places:
    """Where files land, by identity rather than by name: the nearest folder on the path that
    exists, and the rest of the path below it in lower case. Two outputs in one place are one
    file, whatever links lie on their paths; nothing needs creating to find out. The folders
    of a batch are looked up once each."""

    def __init__(self) -> None:
        self.folders: Dict[str, Optional[Place]] = {}

    def folder(self, folder: str) -> Optional[Place]:
        if folder not in self.folders:
            self.folders[folder] = self._look_up(folder)
        return self.folders[folder]

    @staticmethod
    def _look_up(folder: str) -> Optional[Place]:
        at, rest = folder, b""
        while True:
            try:
                info = os.stat(at)
            except OSError:
                info = None
            if info is not None and stat.S_ISDIR(info.st_mode):
                return info.st_dev, info.st_ino, rest.lower()
            parent = os.path.dirname(at) or os.curdir
            if info is not None or parent == at:
                return None  # a file in the way, or no folder to be found
            rest = os.fsencode(os.path.basename(at)) + b"/" + rest
            at = parent

    def of(self, path: str) -> Optional[Place]:
        place = self.folder(os.path.dirname(path) or os.curdir)
        if place is None:
            return None
        return place[0], place[1], place[2] + os.fsencode(os.path.basename(path)).lower()


_REFUSAL_HINT = (
    "nothing was converted: give the colliding inputs in separate runs or with other "
    "output folders"
)

# A collision: (first job, second job, second's output is first's input) -> found by name,
# not as the same file.
_Found = Dict[Tuple[int, int, bool], bool]


def _same_files(pairs: Sequence[Tuple[str, str]], found: _Found) -> None:
    """Outputs that exist and are one of the inputs, by identity."""
    existing = [(identity, job) for job, (_, target) in enumerate(pairs)
                if (identity := _file_id(target)) is not None]  # fmt: skip
    if not existing:
        return
    inputs: Dict[Tuple[int, int], int] = {}
    for job, (source, _) in enumerate(pairs):
        identity = _file_id(source)
        if identity is not None:
            inputs.setdefault(identity, job)
    for identity, job in existing:
        if identity in inputs:
            found.setdefault((inputs[identity], job, True), False)


def _same_names(pairs: Sequence[Tuple[str, str]], found: _Found) -> None:
    """Outputs equal ignoring ASCII case, and outputs that name an input."""
    writers: Dict[bytes, int] = {}  # folded output -> the first job writing it
    for job, (_, target) in enumerate(pairs):
        first = writers.setdefault(_fold(target), job)
        if first != job:
            found.setdefault((first, job, False), True)
    for job, (source, _) in enumerate(pairs):
        writer = writers.get(_fold(source))
        if writer is not None:
            found.setdefault((job, writer, True), True)


def _same_places(pairs: Sequence[Tuple[str, str]], found: _Found) -> None:
    """Outputs that are one file through links, by their places."""
    places = _Places()
    landing: Dict[Place, int] = {}  # place -> the first job writing there
    for job, (_, target) in enumerate(pairs):
        place = places.of(target)
        if place is not None:
            first = landing.setdefault(place, job)
            if first != job:
                found.setdefault((first, job, False), False)


def _collision_line(
    pairs: Sequence[Tuple[str, str]], key: Tuple[int, int, bool], by_name: bool
) -> str:
    first, second, output_is_input = key
    (first_input, first_output), (second_input, second_output) = pairs[first], pairs[second]
    if output_is_input:
        how = "names the input" if by_name else "is the same file as the input"
        return "the output %s of %s %s %s" % (
            quote(second_output), quote(second_input), how, quote(first_input))  # fmt: skip
    line = "%s and %s would both write %s" % (
        quote(first_input), quote(second_input), quote(first_output))  # fmt: skip
    if not by_name:
        line += " (as %s, the same file through a link)" % quote(second_output)
    elif first_output != second_output:
        line += " (as %s, equal ignoring case)" % quote(second_output)
    return line


def _collisions(pairs: Sequence[Tuple[str, str]]) -> List[str]:
    """The lines that refuse a batch, the tool's: each pair of outputs that are equal when
    ASCII case is ignored or are one file through links, each output that names an input or
    is the same file as one, and what to do; none when the batch can run. The same file is
    looked for first, so that it names a pair found both ways."""
    found: _Found = {}
    for look in (_same_files, _same_names, _same_places):
        look(pairs, found)
    return _collision_lines(pairs, found)


def _collision_lines(pairs: Sequence[Tuple[str, str]], found: _Found) -> List[str]:
    """The lines that refuse a batch for the collisions found (none when there are none): at
    most _COLLISIONS_SHOWN of them, how many more there are, and what to do."""
    lines = [_collision_line(pairs, key, by_name) for key, by_name in sorted(found.items())]
    if not lines:
        return []
    shown = lines[:_COLLISIONS_SHOWN]
    if len(lines) > _COLLISIONS_SHOWN:
        shown.append("and %d more collisions" % (len(lines) - _COLLISIONS_SHOWN))
    return shown + [_REFUSAL_HINT]


# Temporary files are named `.<output name>.vintrel-tmp.<pid>@<host>.<random hex>`, as the
# command-line tool names its own, so that a run of either removes what an ended run of its
# own host left, and leaves another host's alone. The names need to be unlikely to exist,
# not secret: creating them with O_EXCL settles the rest. One generator, seeded once, so
# that a name costs no system call.
_names = random.Random()
_TEMPORARY = re.compile(r"\..*\.vintrel-tmp\.([0-9]{1,19})@([A-Za-z0-9._-]+)\.[0-9a-f]{8,16}",
                        re.S)  # fmt: skip


def host_in_names() -> str:
    """This host's name as temporaries carry it: every character but ASCII letters, digits,
    '-', '_' and '.' replaced by '_'."""
    host = socket.gethostname() or "localhost"
    return "".join(c if c.isascii() and (c.isalnum() or c in "-_.") else "_" for c in host)


def temporary_name(target: str) -> str:
    """A new temporary name beside target."""
    folder, name = os.path.split(target)
    return os.path.join(folder, ".%s.vintrel-tmp.%d@%s.%016x" % (
        name[:160], os.getpid(), host_in_names(), _names.getrandbits(64)))  # fmt: skip


def _temporary_beside(target: str) -> str:
    """A new, empty file in the folder of target, created with the mode a plain open gives."""
    while True:
        temporary = temporary_name(target)
        try:
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return temporary
        except FileExistsError:
            continue


def _process_ended(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except (OSError, OverflowError):
        return False  # another user's process, or an id the system cannot take
    return False


def remove_stale_temporaries(folder: str) -> List[Tuple[str, OSError]]:
    """Removes from folder the temporaries of this host's processes that have ended, never
    this process's own; returns those that cannot be removed, with why."""
    left: List[Tuple[str, OSError]] = []
    try:
        names = os.listdir(folder)
    except OSError:
        return left
    host, pid = host_in_names(), os.getpid()
    for name in names:
        found = _TEMPORARY.fullmatch(name)
        if found is None or found.group(2) != host or int(found.group(1)) == pid:
            continue
        if not _process_ended(int(found.group(1))):
            continue
        path = os.path.join(folder, name)
        try:
            os.remove(path)
        except FileNotFoundError:
            pass  # removed meanwhile by another run
        except OSError as error:
            left.append((path, error))
    return left


def _folder(target: str) -> str:
    return os.path.dirname(target) or os.curdir


class _Folders:
    """The output folders of a batch, each made and cleaned of stale temporaries the first
    time an output is written into it; safe to use from several threads."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.ready: Dict[str, bool] = {}  # folder -> whether it could be made

    def prepare(self, folder: str) -> bool:
        with self.lock:
            if folder in self.ready:
                return self.ready[folder]
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError:
            made = False
        else:
            made = True
        with self.lock:
            first = folder not in self.ready
            self.ready[folder] = made
        if made and first:
            for path, error in remove_stale_temporaries(folder):
                warnings.warn("cannot remove %s, the temporary file of an ended run: %s" % (
                    quote(path), error.strerror), RuntimeWarning, stacklevel=2)  # fmt: skip
        return made


# What a batch keeps under the output's name after each result: the column `kept` of
# docs/result-codes.tsv (a test holds these to it). No output after a failed open, nor after
# a failed write or read, which cut it short; a newer code than the package keeps none.
_KEPT: Dict[int, str] = {
    Result.OK: "whole",
    Result.UNBALANCED_CLOSE: "partial",
    Result.OUT_OF_MEMORY: "partial",
    Result.UNCLOSED_GROUP: "partial",
    Result.BAD_HEX_DIGIT: "partial",
    Result.BAD_TABLE_ENTRY: "partial",
    Result.BAD_SCANNER_STATE: "partial",
    Result.END_OF_FILE_IN_CONTROL_WORD: "partial",
    Result.INPUT_OPEN_FAILED: "none",
    Result.OUTPUT_OPEN_FAILED: "none",
    Result.OUTPUT_WRITE_FAILED: "none",
    Result.INPUT_READ_FAILED: "none",
}

# How much earlier than its input an output that may not reflect it is dated, so that a
# resume converts it again.
_FAULT_AGE_NS = 1_000_000_000

# How often an input that changes while it is converted is converted again.
_ATTEMPTS = 3


def put_in_place(
    code: int, source: str, temporary: str, target: str, aged_from: Optional[int] = None
) -> Tuple[int, Optional[int]]:
    """Renames the temporary output of a conversion to target, or removes it when no output
    is kept; returns the result (OUTPUT_OPEN_FAILED when the rename fails) and the size of the
    output kept, or None. After a fault of the document the output is kept, usable up to the
    fault, and dated a second before its input (or before aged_from, nanoseconds, when given),
    so that a resume converts it again."""
    if _KEPT.get(code, "none") == "none":
        _remove(temporary)
        return code, None
    try:
        size = os.stat(temporary).st_size
        if code != Result.OK or aged_from is not None:
            if aged_from is None:
                aged_from = os.stat(source).st_mtime_ns
            accessed = os.stat(temporary).st_atime_ns
            os.utime(temporary, ns=(accessed, aged_from - _FAULT_AGE_NS))
        os.replace(temporary, target)
    except OSError:
        _remove(temporary)
        return Result.OUTPUT_OPEN_FAILED, None
    return code, size


def _remove(path: str) -> None:
    """Removes a temporary; a RuntimeWarning names one that cannot be removed."""
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        warnings.warn("the temporary file %s cannot be removed: %s" % (
            quote(path), error.strerror), RuntimeWarning, stacklevel=2)  # fmt: skip


def _identity(path: str) -> Optional[Tuple[int, int, int, int]]:
    """What tells whether a file changed: its device, inode, size and modification time;
    None when it is no regular file (a FIFO changes as it is read)."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(info.st_mode):
        return None
    return info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns


def _convert_once(
    source: str,
    target: str,
    last: bool,
    stop: Optional[threading.Event] = None,
    utf8: bool = False,
) -> Tuple[int, Optional[int], bool]:
    """One conversion of source into target through a temporary; returns the result, the
    size of the output kept and whether the input changed meanwhile (when it did, nothing is
    kept but on the last attempt, which dates the output before the input as it is now).
    An exception (an interrupt) sets stop before the temporary is removed: removing it gives
    up the interpreter's lock, and on busy cores the other threads could take it and start
    file after file before this thread runs again."""
    before = _identity(source)
    temporary: Optional[str] = _temporary_beside(target)
    assert temporary is not None
    try:
        code = (call_utf8 if utf8 else call)(path_bytes(source), path_bytes(temporary))
        after = _identity(source)
        changed = code != Result.INPUT_OPEN_FAILED and before is not None and after != before
        if changed and not last:
            return Result.INPUT_OPEN_FAILED, None, True
        aged_from = (after or before or (0, 0, 0, 0))[3] if changed else None
        code, size = put_in_place(code, source, temporary, target, aged_from)
        temporary = None
        return code, size, changed
    except BaseException:
        if stop is not None:
            stop.set()
        raise
    finally:
        if temporary is not None:
            _remove(temporary)


def _readable(source: str) -> bool:
    """Whether the input can be opened for reading, asked without opening it (a FIFO would
    lose its writer)."""
    return os.access(source, os.R_OK)


def convert_pair(
    source: str,
    target: str,
    folders: Optional[_Folders] = None,
    stop: Optional[threading.Event] = None,
    utf8: bool = False,
) -> Outcome:
    """Converts one file into a temporary file beside target, renamed to target afterwards,
    and again when the input changed meanwhile. The output's folder is made (through folders)
    only once the input opens. An exception (an interrupt) sets stop before anything else
    happens, so that other threads start no further file."""
    start = time.perf_counter()
    if not _readable(source):
        return Outcome(source, target, Result.INPUT_OPEN_FAILED, None, time.perf_counter() - start)
    try:
        for attempt in range(1, _ATTEMPTS + 1):
            try:
                if not (folders or _Folders()).prepare(_folder(target)):
                    raise NotADirectoryError(target)
                code, size, changed = _convert_once(
                    source, target, attempt == _ATTEMPTS, stop, utf8
                )
            except OSError:  # the output's folder cannot be made or written to
                code, size, changed = Result.OUTPUT_OPEN_FAILED, None, False
            if not changed:
                break
    except BaseException:
        if stop is not None:
            stop.set()
        raise
    return Outcome(source, target, as_result(code), size, time.perf_counter() - start)


def _convert_pair_utf8(
    source: str,
    target: str,
    folders: Optional[_Folders] = None,
    stop: Optional[threading.Event] = None,
) -> Outcome:
    """convert_pair in the UTF-8 form of the markup."""
    return convert_pair(source, target, folders, stop, utf8=True)


def _default_workers() -> int:
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    # Each file also costs some Python work and system calls, each of which gives up the
    # interpreter's lock and takes it back; past about four threads, waiting for the lock
    # costs more than further threads give, for small documents most of all.
    return min(cpus, 4)


def _checked_workers(workers: Optional[int]) -> int:
    if workers is None:
        return _default_workers()
    if isinstance(workers, bool) or not isinstance(workers, int):
        raise TypeError("workers: expected int or None, got %s" % type(workers).__name__)
    if workers < 1:
        raise ValueError("workers must be at least 1")
    return workers


class _Pool:
    """The threads of convert_pairs and their state, under one lock: whether the batch is
    stopped for good, how many threads passed the check of that (and may write), how many
    have ended. Thread.join is not used to wait: an interrupted join can take a running
    thread for ended. Nor is a Condition: Python code of its wait runs between waking and
    taking the lock back, and an interrupt raised there leaves the lock released twice or
    held for good. The calling thread sleeps on `woken` instead, a plain lock that a thread
    releases (under `changed`) after changing the state; acquiring it is one call into C,
    which an interrupt either ends before it acquires or not at all."""

    def __init__(self, pairs: Sequence[Tuple[str, str]], utf8: bool = False) -> None:
        self.pairs = pairs
        self.utf8 = utf8
        self.outcomes: List[Optional[Outcome]] = [None] * len(pairs)
        # Each thread takes the next index from one shared iterator (taking one is atomic)
        # and keeps converting: no task objects or queues, so that little runs under the lock.
        self.indices = iter(range(len(pairs)))
        self.folders = _Folders()
        self.stop = threading.Event()  # no further conversion starts
        self.raised: List[BaseException] = []
        self.changed = threading.Lock()
        self.woken = threading.Lock()
        self.woken.acquire()
        self.stopped = False
        self.running = 0
        self.ended = 0
        self.started = 0

    def work(self) -> None:
        with self.changed:
            if self.stopped:
                return
            self.running += 1
        try:
            for index in self.indices:
                if self.stop.is_set():
                    break
                source, target = self.pairs[index]
                if self.utf8:
                    outcome = _convert_pair_utf8(source, target, self.folders, self.stop)
                else:
                    outcome = convert_pair(source, target, self.folders, self.stop)
                self.outcomes[index] = outcome
        except BaseException as error:  # memory running out, say
            self.raised.append(error)
            self.stop.set()
        finally:
            with self.changed:
                self.running -= 1
                self.ended += 1
                if self.woken.locked():
                    self.woken.release()

    def run(self, workers: int) -> None:
        for _ in range(min(workers, len(self.pairs))):
            # Not daemon threads: should the interpreter exit, it waits for them.
            threading.Thread(target=self.work, name="vintrel-convert").start()
            self.started += 1
        self.wait_until(lambda: self.ended >= self.started)

    def wait_until(self, done: Any) -> None:
        """Sleeps in the calling thread until done() holds."""
        while True:
            with self.changed:
                if done():
                    return
            self.woken.acquire()

    def wind_down(self) -> None:
        """Waits until no thread can write any more; a thread that has not passed the check
        yet never will, and writes nothing."""
        while True:
            try:
                self.stop.set()
                with self.changed:
                    self.stopped = True
                self.wait_until(lambda: self.running == 0)
                return
            except BaseException:  # a further interrupt: the threads still write
                continue


def convert_pairs(
    pairs: Sequence[Tuple[str, str]], workers: Optional[int] = None, utf8: bool = False
) -> List[Outcome]:
    """Converts planned pairs on threads of their own; one Outcome per pair, in order.

    The calling thread converts nothing: it waits, so that an interrupt, which Python raises
    in the main thread, or any other exception raised while it waits (SystemExit from a
    signal handler, say) finds it there. Such an exception stops the batch: no further
    conversion starts, those running finish and rename their outputs, and only then is the
    exception raised, so that nothing is written after this function has returned and no
    temporary file is left. Further interrupts while it waits for them do not cut the wait
    short. An exception in a converting thread (memory running out) stops the batch the same
    way and is raised here."""
    workers = _checked_workers(workers)
    library()  # a library that cannot be loaded fails here, not in every thread
    pool = _Pool(pairs, utf8)
    try:
        pool.run(workers)
    except BaseException as error:
        pool.wind_down()
        # Thread.start waits on a Condition of its own: an interrupt raised in its wait can
        # surface as "release unlocked lock", the interrupt its context. It is the interrupt.
        if isinstance(error, RuntimeError) and isinstance(error.__context__, KeyboardInterrupt):
            raise error.__context__ from None
        raise
    if pool.raised:
        raise pool.raised[0]
    return [outcome for outcome in pool.outcomes if outcome is not None]


def _up_to_date(source: str, target: str) -> bool:
    """True when target is a file not older than source, which a resume skips."""
    try:
        output = os.stat(target)
        return stat.S_ISREG(output.st_mode) and output.st_mtime_ns >= os.stat(source).st_mtime_ns
    except OSError:
        return False


def convert_many(
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    *,
    suffix: str = ".txt",
    workers: Optional[int] = None,
    skip_existing: bool = False,
    utf8: bool = False,
) -> List[Outcome]:
    """Converts many RTF files into output_dir on a pool of threads; utf8=True writes the
    UTF-8 form of the markup, as convert(utf8=True) does.

    Returns one Outcome per input file, in order, and never stops at a failed file: check
    each Outcome's `ok` or `code`. The library releases the interpreter's lock while it
    converts, so the threads run in parallel; workers defaults to the number of CPUs this
    process may use, at most 4.

    Where the outputs go:

    - a file given by itself, D/x.rtf, is converted into output_dir/x.txt: a final ".rtf"
      in any case is replaced by the suffix, which is appended to any other name
      (D/notes.doc into output_dir/notes.doc.txt);
    - a directory D is walked for files whose names end in ".rtf" in any case, in sorted
      order, and D/a/b/x.rtf is converted into output_dir/a/b/x.txt; links to directories
      are not followed, the folders of the outputs are created as their first output is
      written, so that an input that cannot be opened leaves none;
    - suffix replaces ".txt"; a suffix holding "/" or "\\" is refused with ValueError.

    Refused with ValueError before anything is written: two inputs whose outputs are equal
    when ASCII case is ignored or are one file through links (the message names both), and
    an output that names one of the inputs (by name, ignoring ASCII case, or as the same
    file). These rules are the command-line tool's; tests/batch-rules.json holds the
    cases that both pass.

    Refused with vintrel.FolderError (an OSError) before anything is converted: an output
    folder that cannot be created, such as the name of an existing file. The messages of
    these refusals, and those of the failures that Outcome.error() gives, are the lines the
    command-line tool writes for the same batch.

    skip_existing=True leaves out (no Outcome) every input whose output exists and is not
    older than it, as the command-line tool's --skip-existing does: a resume converts again
    what failed, what changed and what is missing.

    Each output is written to a temporary file in its own folder, named
    .NAME.vintrel-tmp.PID@HOST.RANDOM, and renamed when the library returns, so a reader
    never sees half an output; an input changed or replaced meanwhile is converted again, so
    that no output looks newer than an input it does not reflect. The temporaries that
    ended processes of this host left in the folders written are removed (a RuntimeWarning
    names any that cannot be). As with convert(), an input
    that cannot be opened leaves no output. A fault of the document keeps what was written
    up to it, dated a second before its input, so that the command-line tool's
    --skip-existing converts it again; an output cut short by a failed write or read
    (OUTPUT_WRITE_FAILED, INPUT_READ_FAILED) is removed, as the tool removes it.
    The inputs are not checked to be RTF: a file of plain text given by name converts with
    result OK into its own text, as with convert().

    A KeyboardInterrupt (or SystemExit, or any other exception raised in the calling
    thread while it waits) stops the batch: no further file is started, the conversions
    running finish, and the exception is raised once no thread can write any more, so that
    nothing appears after convert_many has returned or raised and no temporary file is left.
    """
    _checked_workers(workers)
    pairs = plan(inputs, output_dir, suffix=suffix)
    if pairs:
        check_output_dir(os.fsdecode(os.fspath(output_dir)))
    if skip_existing:
        pairs = [(source, target) for source, target in pairs if not _up_to_date(source, target)]
    return convert_pairs(pairs, workers, utf8)
