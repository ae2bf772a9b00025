"""Many files at once: where each output goes, the checks made before anything is written, and
the conversions on a pool of threads."""

from __future__ import annotations

import os
import random
import threading
import time
from typing import Dict, FrozenSet, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

from ._library import PathArg, Result, VintrelError, as_result, call, library, path_bytes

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
        """True when the conversion succeeded."""
        return self.code == Result.OK

    def error(self) -> Optional[VintrelError]:
        """The failure as a VintrelError, or None when the conversion succeeded."""
        return None if self.ok else VintrelError(self.code, self.input, self.output)


def _has_rtf_name(name: str) -> bool:
    return os.fsencode(name)[-4:].lower() == _RTF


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
    folder = os.fsdecode(os.fspath(output_dir))
    path_bytes(folder)
    pairs: List[Tuple[str, str]] = []
    for given in inputs:
        path_bytes(given)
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
                target = os.path.join(folder, *parts[:-1], parts[-1][:-4] + suffix)
                pairs.append((path, target))
        else:
            name = os.path.basename(source)
            stem = name[:-4] if _has_rtf_name(name) else name
            pairs.append((source, os.path.join(folder, stem + suffix)))
    pairs = [(source, os.path.normpath(target)) for source, target in pairs]

    claimed: Dict[bytes, str] = {}
    inputs_by_name = {_fold(source): source for source, _ in pairs}
    inputs_by_file: Dict[Tuple[int, int], str] = {}
    for source, _ in pairs:
        try:
            info = os.stat(source)
        except OSError:
            continue
        inputs_by_file.setdefault((info.st_dev, info.st_ino), source)
    for source, target in pairs:
        key = _fold(target)
        if key in claimed:
            raise ValueError(
                "%r and %r would both be converted into %r" % (claimed[key], source, target)
            )
        claimed[key] = source
        named = inputs_by_name.get(key)
        if named is None:
            try:
                info = os.stat(target)
            except OSError:
                pass
            else:
                named = inputs_by_file.get((info.st_dev, info.st_ino))
        if named is not None:
            raise ValueError("the output %r of %r names the input %r" % (target, source, named))
    return pairs


# Names of temporary files need to be unlikely to exist, not secret: creating them with
# O_EXCL settles the rest. One generator, seeded once, so that a name costs no system call.
_names = random.Random()


def _temporary_beside(target: str) -> Tuple[int, str]:
    """A new, empty file in the folder of target, created with the mode a plain open gives."""
    folder, name = os.path.split(target)
    while True:
        # Named as the command line's batch mode names its own, so that one pattern finds
        # what a killed run of either left behind.
        temporary = os.path.join(
            folder,
            ".%s.vintrel-tmp.%d.%08x" % (name[:160], os.getpid(), _names.getrandbits(32)),
        )
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), temporary
        except FileExistsError:
            continue


def _folder(target: str) -> str:
    return os.path.dirname(target) or os.curdir


def _make_folders(pairs: Sequence[Tuple[str, str]]) -> FrozenSet[str]:
    """Creates the folders of the outputs; returns those that cannot be created."""
    failed = set()
    for folder in dict.fromkeys(_folder(target) for _, target in pairs):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError:
            failed.add(folder)
    return frozenset(failed)


def convert_pair(
    source: str,
    target: str,
    unusable: FrozenSet[str] = frozenset(),
    stop: Optional[threading.Event] = None,
) -> Outcome:
    """Converts one file into a temporary file beside target, renamed to target afterwards;
    the folders in unusable could not be created. An exception (an interrupt) sets stop
    before anything else happens, so that other threads start no further file."""
    start = time.perf_counter()
    temporary: Optional[str]
    try:
        if _folder(target) in unusable:
            raise NotADirectoryError(target)
        descriptor, temporary = _temporary_beside(target)
        os.close(descriptor)
    except OSError:  # the output's folder cannot be made or written to
        return Outcome(source, target, Result.OUTPUT_OPEN_FAILED, None, time.perf_counter() - start)
    try:
        code = call(path_bytes(source), path_bytes(temporary))
        size: Optional[int] = None  # set where the library wrote an output
        if code not in (Result.INPUT_OPEN_FAILED, Result.OUTPUT_OPEN_FAILED):
            # Otherwise the library wrote nothing, and there is no output either.
            size = os.stat(temporary).st_size
            try:
                os.replace(temporary, target)
                temporary = None
            except OSError:
                code, size = Result.OUTPUT_OPEN_FAILED, None
    except BaseException:
        if stop is not None:
            stop.set()
        raise
    finally:
        if temporary is not None:
            try:
                os.remove(temporary)
            except OSError:
                pass
    return Outcome(source, target, as_result(code), size, time.perf_counter() - start)


def _default_workers() -> int:
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    # Each file also costs some Python work and system calls, each of which gives up the
    # interpreter's lock and takes it back; past about four threads, waiting for the lock
    # costs more than further threads give, for small documents most of all.
    return min(cpus, 4)


def convert_pairs(pairs: Sequence[Tuple[str, str]], workers: Optional[int] = None) -> List[Outcome]:
    """Converts planned pairs on threads of their own; one Outcome per pair, in order."""
    if workers is None:
        workers = _default_workers()
    if workers < 1:
        raise ValueError("workers must be at least 1")
    library()  # a library that cannot be loaded fails here, not in every thread
    unusable = _make_folders(pairs)
    outcomes: List[Optional[Outcome]] = [None] * len(pairs)
    # Each thread takes the next index from one shared iterator (taking one is atomic) and
    # keeps converting: no task objects or queues, so that little runs under the lock.
    indices = iter(range(len(pairs)))
    stop = threading.Event()
    raised: List[BaseException] = []

    def work() -> None:
        try:
            for index in indices:
                if stop.is_set():
                    return
                outcomes[index] = convert_pair(*pairs[index], unusable, stop)
        except BaseException as error:  # an interrupt, or memory running out
            # No further conversion starts; those running finish, and none leaves a
            # temporary file behind.
            raised.append(error)
            stop.set()

    threads = [
        threading.Thread(target=work, daemon=True) for _ in range(min(workers, len(pairs)) - 1)
    ]
    for thread in threads:
        thread.start()
    work()  # the calling thread converts too; an interrupt arrives in it
    for thread in threads:
        thread.join()
    if raised:
        raise raised[0]
    return outcomes  # type: ignore[return-value]


def convert_many(
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    *,
    suffix: str = ".txt",
    workers: Optional[int] = None,
) -> List[Outcome]:
    """Converts many RTF files into output_dir on a pool of threads.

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
      are not followed, the folders of the outputs are created as needed;
    - suffix replaces ".txt".

    Refused with ValueError before anything is written: two inputs whose outputs are equal
    when ASCII case is ignored (the message names both), and an output that names one of
    the inputs (by name, ignoring ASCII case, or as the same file).

    Each output is written to a temporary file in its own folder and renamed when the
    library returns, so a reader never sees half an output. As with convert(), an input
    that cannot be opened leaves no output, and a failed conversion keeps what was written.
    """
    return convert_pairs(plan(inputs, output_dir, suffix=suffix), workers)
