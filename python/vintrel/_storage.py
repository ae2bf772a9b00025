"""Inputs and outputs named by URL, through fsspec: walking a folder of any file system, and
writing an output so that it is whole or absent under its final name.

Plain paths and file:// URLs are the local file system; every other URL is opened with
fsspec (Debian: python3-fsspec, python3-aiohttp and python3-requests for http).

Names in URLs: a URL is quoted as a URL is. The name of a file is its URL's last part,
unquoted ("doc%20one.rtf" names "doc one.rtf", "hash%231.rtf" names "hash#1.rtf"), and every
URL made here (an output in an output folder, a file found in a folder) quotes each name it
adds, so that it reads back as the same file. A file:// URL is unquoted when it becomes a
local path; a '#' or '?' there, or a '#' in an http URL, would cut the name short and is
refused. Other file systems (memory://, sftp://, object stores) have no queries or fragments:
there '#' and '?' are part of the name as fsspec takes them, and the rest is unquoted, so that
"memory://in/hash#1.rtf" and "memory://in/hash%231.rtf" are one file; a '%' in a name is
written "%25" there as everywhere.

An output goes to a temporary name beside it and is renamed where the file system renames
in place (local, memory, sftp and the like); on an object store or an HTTP server it is one
write of the whole object, which such a store must show complete or not at all (the test
store, tests/cluster/storage.py, receives an upload apart and renames it when complete).
An output folder on any other file system is refused before anything runs: a rename there
may be a copy that writes the final name piece by piece.

Temporary names carry the marker the command line's batch mode uses, ".vintrel-tmp.", then a
tag of their own: the tag of a cluster task's batch, so that a later attempt at the same batch
can find and remove what an attempt on a lost worker left behind.

Resumes: an output counts as done when it is a file dated no earlier than its input, as the
command-line tool's --skip-existing has it; the output of a fault of the document is dated a
second before its input, so that a resume converts it again. HTTP servers give their dates
to the second (Last-Modified) and date an upload themselves, as object stores do: there the
output of a fault cannot be dated back and a resume keeps it.
"""

from __future__ import annotations

import errno
import io
import os
import posixpath
import random
import stat
import string
import time
import warnings
import zlib
from datetime import datetime, timezone
from email.utils import parsedate_to_datetime
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Sequence, Set, Tuple
from urllib.parse import quote, unquote, unquote_to_bytes, urlsplit

from ._batch import (
    _ATTEMPTS,
    _FAULT_AGE_NS,
    _KEPT,
    FolderError,
    Outcome,
    _check_suffix,
    _collision_lines,
    _collisions,
    _has_rtf_name,
    _output_name,
    _readable,
    check_output_dir,
    host_in_names,
    plan,
    put_in_place,
    remove_stale_temporaries,
)
from ._library import PathArg, Result, as_result, call, call_utf8, convert_bytes, path_bytes
from ._library import quote as quote_name

MARKER = ".vintrel-tmp."

# Stores that cannot rename an object in place (a rename there is a copy and a delete), but
# whose single write is shown whole or not at all.
_OBJECT_STORES = frozenset(
    {"s3", "s3a", "gs", "gcs", "az", "abfs", "abfss", "adl", "oss", "http", "https"}
)
# File systems whose move renames in place, so that a temporary becomes the output at once.
_RENAMING = frozenset({"memory", "sftp", "ssh", "ftp", "smb", "hdfs", "arrow_hdfs", "webhdfs"})

_names = random.Random()

Pair = Tuple[str, str]


def is_url(path: PathArg) -> bool:
    """True for a str naming a file through a protocol (scheme://...)."""
    if not isinstance(path, str):
        return False
    scheme = urlsplit(path).scheme
    return len(scheme) > 1 and "://" in path  # a Windows drive letter is not a scheme


def _scheme(url: str) -> str:
    return url.split("://", 1)[0].lower()


def _is_http(url: str) -> bool:
    return _scheme(url) in ("http", "https")


def local_path(path: PathArg) -> Optional[str]:
    """The local path that a plain path or a file:// URL names; None for another URL."""
    if not is_url(path):
        return os.fsdecode(os.fspath(path))
    assert isinstance(path, str)
    parts = urlsplit(path)
    if parts.scheme.lower() in ("file", "local") and parts.netloc in ("", "localhost"):
        return os.fsdecode(unquote_to_bytes(parts.path))
    return None


def _check_url(url: str) -> None:
    """ValueError for a URL whose name a '#' or '?' would cut short."""
    scheme = _scheme(url)
    cut = {"file": "#?", "local": "#?", "http": "#", "https": "#"}.get(scheme, "")
    for mark in cut:
        if mark in url:
            raise ValueError(
                "%s: a %r in a %s URL ends its path; a %r in a name is written %s"
                % (quote_name(url), mark, scheme, mark, quote(mark, safe=""))
            )


def _fsspec_url(url: str) -> str:
    """The URL as fsspec takes it: as given for http, else with the path unquoted."""
    if _is_http(url):
        return url
    scheme, rest = url.split("://", 1)
    return scheme + "://" + unquote(rest)


def name_of(url: str) -> str:
    """The name of the file that a URL names, unquoted."""
    path = urlsplit(url).path if _is_http(url) else url.split("://", 1)[1]
    return unquote(path.rstrip("/").rsplit("/", 1)[-1])


def _filesystem(url: str, options: Optional[Dict[str, Any]]) -> Tuple[Any, str]:
    import fsspec.core  # type: ignore[import]

    return fsspec.core.url_to_fs(_fsspec_url(url), **(options or {}))  # type: ignore[no-any-return]


def _fold(name: str) -> bytes:
    return os.fsencode(name).lower()


def _walk_url(url: str, options: Optional[Dict[str, Any]]) -> List[Tuple[List[str], str]]:
    """The files under the folder url with RTF names: (their names below it, their URL)."""
    fs, root = _filesystem(url, options)
    found: List[Tuple[List[str], str]] = []
    if "http" in fs.protocol:
        # A server lists a folder as a page of links, quoted, folders ending in "/"; files
        # are never fetched to find out whether they are folders.
        pending = [(url.rstrip("/") + "/", [])]  # type: List[Tuple[str, List[str]]]
        seen = set()
        while pending:
            folder, parts = pending.pop()
            if folder in seen:
                continue
            seen.add(folder)
            for entry in fs.ls(folder, detail=False):
                if not entry.startswith(folder) or entry == folder:
                    continue
                name = entry[len(folder) :]
                if name.endswith("/") and "/" not in name[:-1]:
                    pending.append((entry, parts + [unquote(name[:-1])]))
                elif name and "/" not in name and _has_rtf_name(unquote(name)):
                    found.append((parts + [unquote(name)], entry))
        return sorted(found)
    base = root.rstrip("/")
    for path in fs.find(root, detail=False):
        relative = path[len(base) :].lstrip("/")
        parts = relative.split("/")
        if relative and _has_rtf_name(parts[-1]):
            found.append((parts, _join(url, parts)))
    return sorted(found)


def _is_folder(url: str, options: Optional[Dict[str, Any]]) -> bool:
    fs, root = _filesystem(url, options)
    if "http" in fs.protocol:
        return url.endswith("/")
    return bool(fs.isdir(root))


def _join(folder: str, parts: Sequence[str]) -> str:
    """The path or URL of parts (names) below folder; in a URL each name quoted."""
    if is_url(folder):
        quoted = [quote(os.fsencode(part), safe="") for part in parts]
        return folder.rstrip("/") + "/" + "/".join(quoted)
    return os.path.normpath(os.path.join(folder, *parts))


def _key(url: str) -> bytes:
    """A URL in the form two are compared in: the file it names, ASCII case ignored."""
    if _is_http(url):
        parts = urlsplit(url)
        query = "?" + parts.query if parts.query else ""
        return _fold("%s://%s%s%s" % (parts.scheme, parts.netloc, unquote(parts.path), query))
    try:
        import fsspec

        path = fsspec.get_filesystem_class(_scheme(url))._strip_protocol(_fsspec_url(url))
    except (ImportError, ValueError):
        path = _fsspec_url(url).split("://", 1)[1]
    return _fold(_scheme(url) + "://" + str(path).rstrip("/"))


def _collisions_by_key(pairs: Sequence[Pair]) -> List[str]:
    """The lines of _collisions for outputs that are not local: two outputs that name one
    file ignoring ASCII case, an output that names an input."""
    found: Dict[Tuple[int, int, bool], bool] = {}
    writers: Dict[bytes, int] = {}
    for job, (_, target) in enumerate(pairs):
        first = writers.setdefault(_key(target), job)
        if first != job:
            found.setdefault((first, job, False), True)
    for job, (source, _) in enumerate(pairs):
        writer = writers.get(_key(source)) if is_url(source) else None
        if writer is not None:
            found.setdefault((job, writer, True), True)
    return _collision_lines(pairs, found)


def _refuse_collisions(pairs: Sequence[Pair]) -> None:
    """ValueError, with the lines the tool writes, for outputs that are one file or that name
    an input. Local outputs are compared as the files they are, through links too."""
    local = [(local_path(s) or s, local_path(t)) for s, t in pairs]
    if all(target is not None for _, target in local):
        lines = _collisions([(source, str(target)) for source, target in local])
    else:
        lines = _collisions_by_key(pairs)
    if lines:
        raise ValueError("\n".join(lines))


def _check_output_folder(folder: str, options: Optional[Dict[str, Any]]) -> None:
    """FolderError when the output folder, or a folder above it, is a file; ValueError for a
    file system that cannot show an output whole or not at all."""
    path = local_path(folder)
    if path is None:
        scheme = _scheme(folder)
        if scheme not in _RENAMING and scheme not in _OBJECT_STORES:
            raise ValueError(
                "%s: outputs on %s:// cannot be written whole or not at all (its file system "
                "is known neither to rename in place nor to store each write whole)"
                % (quote_name(folder), scheme)
            )
        if scheme in _OBJECT_STORES:
            return  # no folders there: a name may be a file and a prefix at once
        fs, at = _filesystem(folder, options)
        while at.strip("/"):
            if fs.isfile(at):
                raise FolderError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), folder)
            at = fs._parent(at)
        return
    check_output_dir(path)


def plan_urls(
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    suffix: str,
    options: Optional[Dict[str, Any]] = None,
) -> List[Pair]:
    """The (input, output) pairs for inputs and an output folder given as paths or URLs.

    Everything local (plain paths and file:// URLs) is planned by vintrel.plan itself. With
    other URLs the rules are the same: a folder is walked for RTF names in sorted order and
    keeps its layout, a file by itself goes into the folder, and ValueError refuses two outputs
    that are one file (equal ignoring ASCII case, or one through links where they are local)
    and an output that names an input, before anything is written. FolderError refuses an
    output folder that is a file.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs must be a collection of paths, not a single path")
    _check_suffix(suffix)
    given = list(inputs)
    for item in given + [output_dir]:
        if is_url(item):
            assert isinstance(item, str)
            _check_url(item)
    local = [local_path(item) for item in given]
    folder = local_path(output_dir)
    out = os.fsdecode(os.fspath(output_dir))
    if folder is not None and all(item is not None for item in local):
        pairs = plan([item for item in local if item is not None], folder, suffix=suffix)
    else:
        pairs = []
        for item, path in zip(given, local):
            if path is not None:  # a local input: its pairs as the local planner names them
                for source, target in plan([path], os.sep, suffix=suffix):
                    pairs.append((source, _join(out, target[1:].split(os.sep))))
                continue
            assert isinstance(item, str)
            if _is_folder(item, options):
                for parts, source in _walk_url(item, options):
                    name = _output_name(parts[-1], suffix)
                    pairs.append((source, _join(out, parts[:-1] + [name])))
            else:
                pairs.append((item, _join(out, [_output_name(name_of(item), suffix)])))
        _refuse_collisions(pairs)
    if pairs:
        _check_output_folder(out, options)
    return pairs


def batch_tag(run: str, index: int) -> str:
    """The tag of batch index of the run tagged run (eight hexadecimal digits): eight
    hexadecimal digits, which no other batch of the run has."""
    return "%08x" % ((int(run, 16) + index) & 0xFFFFFFFF)


def _digits(tag: str) -> str:
    """The eight hexadecimal digits that temporary names carry for a batch's tag. Two tags
    with the same digits can only clash over temporaries of one output, which no two batches
    of a run share."""
    if len(tag) == 8 and not tag.strip(string.hexdigits):
        return tag.lower()
    return "%08x" % zlib.crc32(tag.encode("utf-8", "surrogateescape"))


def temporary_name(target: str, tag: str, paths: Any = os.path) -> str:
    """A temporary name beside target, a local path (or a path of fsspec's, with paths
    posixpath), for an attempt of the batch tagged tag: the name of the command line's batch
    mode, .NAME.vintrel-tmp.PID@HOST.DIGITS, its digits eight of the tag's and eight random
    ones."""
    head, name = paths.split(target)
    temporary = ".%s%s%d@%s.%s%08x" % (name[:160], MARKER, os.getpid(), host_in_names(),
                                       _digits(tag), _names.getrandbits(32))  # fmt: skip
    return str(paths.join(head, temporary))


def _of_batch(name: str, outputs: Set[str], tag: str) -> bool:
    """True when name is a temporary of one of outputs (at most 160 bytes of each) made by an
    attempt of the batch tagged tag."""
    if not name.startswith(".") or MARKER not in name:
        return False
    output, rest = name[1:].rsplit(MARKER, 1)
    digits = rest.rpartition(".")[2]
    return output in outputs and len(digits) == 16 and digits.startswith(_digits(tag))


def remove_temporaries(
    targets: Iterable[str], tag: str, options: Optional[Dict[str, Any]] = None
) -> List[str]:
    """Removes beside targets the temporary files that any attempt of the batch tagged tag
    left, on any host, and returns their names; in their local folders also those of ended
    processes of this host, as every batch does (a warning names one that cannot be removed).
    Object stores and HTTP servers hold none."""
    removed: List[str] = []
    local: Dict[str, Set[str]] = {}
    remote: Dict[str, Tuple[Any, Set[str]]] = {}
    filesystems = Filesystems(options)
    for target in targets:
        path = local_path(target)
        if path is not None:
            folder, name = os.path.split(path)
            local.setdefault(folder or os.curdir, set()).add(name[:160])
        elif _scheme(target) not in _OBJECT_STORES:
            fs, where = filesystems.open(target)
            folder, name = posixpath.split(where)
            remote.setdefault(folder, (fs, set()))[1].add(name[:160])

    for folder, outputs in local.items():
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if _of_batch(name, outputs, tag):
                try:
                    os.remove(os.path.join(folder, name))
                    removed.append(os.path.join(folder, name))
                except OSError:
                    pass
        for path, error in remove_stale_temporaries(folder):
            warnings.warn("cannot remove %s, the temporary file of an ended run: %s" % (
                quote_name(path), error.strerror), RuntimeWarning, stacklevel=2)  # fmt: skip
    for folder, (fs, outputs) in remote.items():
        try:
            entries = fs.ls(folder, detail=True)
        except (OSError, ValueError):
            continue
        for entry in entries:
            path = str(entry["name"] if isinstance(entry, dict) else entry)
            if _of_batch(path.rstrip("/").rsplit("/", 1)[-1], outputs, tag):
                try:
                    fs.rm_file(path)
                    removed.append(path)
                except OSError:
                    pass
    return removed


def _store_protocol(fs: Any) -> str:
    protocol = fs.protocol
    return str(protocol if isinstance(protocol, str) else protocol[0])


def _leaves_none(code: int) -> bool:
    """True for a result after which no output is kept (the column kept of
    docs/result-codes.tsv)."""
    kept: Dict[Any, str] = _KEPT  # by any int, also a code newer than the package
    return kept.get(code, "none") == "none"


def _convert_local(source: str, target: str, tag: str, utf8: bool = False) -> Outcome:
    """A local file into a local output, through a temporary renamed as vintrel.convert_many
    does, by the same rules: no folder made for an input that cannot be opened, a failed
    write or read (10, 11) leaves no output, the output of a fault of the document is dated
    before its input, and an input that changed meanwhile is converted again."""
    start = time.perf_counter()
    if not _readable(source):
        return Outcome(source, target, Result.INPUT_OPEN_FAILED, None, time.perf_counter() - start)
    temporary: Optional[str] = temporary_name(target, tag)
    assert temporary is not None
    try:
        os.makedirs(os.path.dirname(target) or os.curdir, exist_ok=True)
        os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    except OSError:
        return Outcome(source, target, Result.OUTPUT_OPEN_FAILED, None, time.perf_counter() - start)
    try:
        here = Filesystems(None)
        for _ in range(_ATTEMPTS):
            # Regular files only: a pipe is read once, and its date moves as it is written.
            before = _files([source], here)[source]
            code = (call_utf8 if utf8 else call)(path_bytes(source), path_bytes(temporary))
            after = _files([source], here)[source]
            changed = not _leaves_none(code) and after != before
            if not changed:
                break
        # Still changing on the last attempt: dated before the input as it is now.
        aged_from = (after or before or (0, None))[0] if changed else None
        code, size = put_in_place(code, source, temporary, target, aged_from)
        temporary = None
    finally:
        if temporary is not None:
            try:
                os.remove(temporary)
            except OSError:
                pass
    return Outcome(source, target, as_result(code), size, time.perf_counter() - start)


def cancellation() -> Callable[[], bool]:
    """Called in a task on a Dask worker: a function that tells, from any thread, whether the
    task has been cancelled since (its client interrupted, say), so that its batch starts no
    further file. Elsewhere one that is always False."""
    try:
        import distributed.worker

        module: Any = distributed.worker
        worker = module.get_worker()
        key = module.thread_state.key
    except (ImportError, ValueError, AttributeError):
        return lambda: False

    def cancelled() -> bool:
        task = worker.state.tasks.get(key)
        return task is None or task.state == "cancelled"

    return cancelled


def wait_until_stopped(client: Any, keys: Iterable[str]) -> None:
    """Waits until no worker runs any of the tasks keys (which were cancelled): each file
    they were converting is then finished or rolled back, and no further one starts. A
    further interrupt stops the wait."""
    wanted = set(keys)

    def running(dask_worker: Any) -> int:
        state = dask_worker.state
        return sum(task.key in wanted for task in state.executing | state.long_running)

    failing_since = None
    while True:
        try:
            counts = client.run(running)
        except Exception:  # noqa: BLE001 - a worker slow to answer, or none left
            # Asked again: a worker that does not answer for a minute is taken for lost.
            failing_since = failing_since or time.monotonic()
            if client.status != "running" or time.monotonic() - failing_since > 60:
                return
            time.sleep(0.1)
            continue
        failing_since = None
        if not any(counts.values()):
            return
        time.sleep(0.02)


class Filesystems:
    """The file systems of one batch, opened once per protocol and reused."""

    def __init__(self, options: Optional[Dict[str, Any]]) -> None:
        self.options = options
        self._open: Dict[str, Any] = {}
        # What each input was when it was read, until its output is stored.
        self.versions: Dict[str, Found] = {}

    def open(self, url: str) -> Tuple[Any, str]:
        """The file system of a URL that is not local, and the path in it that url names."""
        key = "/".join(url.split("/", 3)[:3])
        fs = self._open.get(key)
        if fs is None:
            fs, path = _filesystem(url, self.options)
            self._open[key] = fs
            return fs, path
        return fs, fs._strip_protocol(_fsspec_url(url))

    def note(self, error: Exception) -> None:
        """A store's error met outside the file systems' own calls (a read of many files at
        once); kept by file systems that name it in an outcome, here dropped."""

    def forget(self) -> None:
        """Drops the errors noted so far in this thread."""

    def explain(self, outcome: Outcome) -> Outcome:
        """The outcome, with what the store said where the file systems keep it."""
        return outcome


def _identity(fs: Any) -> int:
    """What tells one file system from another, also through a wrapper that notes its errors
    (whose calls on many files are then made as one)."""
    return id(getattr(fs, "_fs", fs))


def read_input(source: str, filesystems: Filesystems) -> Tuple[Optional[bytes], int]:
    """The bytes of an input and Result.OK, or None and the code of the failure to read it;
    what the input was then is kept in filesystems.versions (for http, what the answer to the
    read said of it: one request)."""
    path = local_path(source)
    if path is None:
        fs, where = filesystems.open(source)
        if "http" in fs.protocol:
            got = _http_reads(fs, [source])[source]
            if isinstance(got, Exception):
                filesystems.note(got)
                return None, _read_failure(got)
            filesystems.versions[source] = got[1]
            return got[0], Result.OK
    filesystems.versions[source] = _files([source], filesystems)[source]
    try:
        if path is not None:
            with open(path, "rb") as file:
                return file.read(), Result.OK
        return fs.cat_file(where), Result.OK
    except Exception as error:  # noqa: BLE001 - any failure of a remote read part-way
        return None, _read_failure(error)


def _read_failure(error: Exception) -> int:
    """The code of a read that failed with error: no such file (or no file), else a read that
    failed part-way."""
    if isinstance(error, (FileNotFoundError, IsADirectoryError, NotADirectoryError,
                          PermissionError)):  # fmt: skip
        return Result.INPUT_OPEN_FAILED
    return Result.INPUT_READ_FAILED


def _set_modified(fs: Any, path: str, modified_ns: int) -> None:
    """Dates a file of fsspec's where its file system lets a date be set."""
    from fsspec.implementations.memory import MemoryFileSystem  # type: ignore[import]

    if isinstance(fs, MemoryFileSystem):
        when = datetime.fromtimestamp(modified_ns / 1e9, timezone.utc).replace(tzinfo=None)
        fs.store[path].modified = when  # its dates are naive UTC


def store_output(
    target: str,
    data: bytes,
    tag: str,
    filesystems: Filesystems,
    modified_ns: Optional[int] = None,
) -> int:
    """Writes data as the whole output target, dated modified_ns (nanoseconds since the
    epoch) where given and the file system can; Result.OK, or the code of the failure."""
    path = local_path(target)
    temporary: Optional[str] = None
    try:
        if path is not None:
            os.makedirs(os.path.dirname(path) or os.curdir, exist_ok=True)
            temporary = temporary_name(path, tag)
            with open(temporary, "xb") as file:
                file.write(data)
            if modified_ns is not None:
                os.utime(temporary, ns=(time.time_ns(), modified_ns))
            os.replace(temporary, path)
            temporary = None
            return Result.OK
        fs, where = filesystems.open(target)
        protocol = _store_protocol(fs)
        if protocol in ("http", "https"):
            fs.put_file(io.BytesIO(data), target, method="put")
            return Result.OK
        if protocol in _OBJECT_STORES:
            fs.pipe_file(where, data)
            return Result.OK
        if protocol not in _RENAMING:  # refused before the run; never written in place
            return Result.OUTPUT_OPEN_FAILED
        fs.makedirs(fs._parent(where), exist_ok=True)
        temporary = temporary_name(where, tag, posixpath)
        fs.pipe_file(temporary, data)
        fs.mv(temporary, where)
        temporary = None
        if modified_ns is not None:
            _set_modified(fs, where, modified_ns)
        return Result.OK
    except Exception as error:  # noqa: BLE001 - a remote write that failed part-way
        return _write_failure(error)
    finally:
        if temporary is not None:
            try:
                if path is not None:
                    os.remove(temporary)
                else:
                    filesystems.open(target)[0].rm_file(temporary)
            except Exception:  # noqa: BLE001 - it may never have been made
                pass


def _write_failure(error: Exception) -> int:
    """The code of a write that failed with error: the output could not be made (no folder
    for it, or no permission), else a write that failed part-way."""
    if isinstance(error, (FileNotFoundError, NotADirectoryError, IsADirectoryError,
                          PermissionError)):  # fmt: skip
        return Result.OUTPUT_OPEN_FAILED
    return Result.OUTPUT_WRITE_FAILED


def read_inputs(
    sources: Sequence[str], filesystems: Filesystems
) -> Dict[str, Tuple[Optional[bytes], int]]:
    """The remote ones of sources read at once, as read_input reads one: a file system such as
    http fetches them concurrently. Those that failed otherwise than by not being there are
    left out, for read_input to read again and name the failure."""
    by_system: Dict[int, Tuple[Any, Dict[str, str]]] = {}
    for source in sources:
        if local_path(source) is None:
            fs, path = filesystems.open(source)
            by_system.setdefault(_identity(fs), (fs, {}))[1][path] = source
    read: Dict[str, Tuple[Optional[bytes], int]] = {}
    for fs, paths in by_system.values():
        if "http" in fs.protocol:  # each file and its version in one request
            for url, found in _http_reads(fs, list(paths.values())).items():
                if isinstance(found, tuple):
                    read[url] = (found[0], Result.OK)
                    filesystems.versions[url] = found[1]
                elif isinstance(found, FileNotFoundError):
                    read[url] = (None, Result.INPUT_OPEN_FAILED)
            continue
        filesystems.versions.update(_files(paths.values(), filesystems))
        try:
            got = fs.cat(list(paths), on_error="return")
        except Exception:  # noqa: BLE001 - each is then read by itself
            continue
        for path, value in got.items():
            given = paths.get(path)
            if given is None:
                continue
            if isinstance(value, (bytes, bytearray)):
                read[given] = (bytes(value), Result.OK)
            elif isinstance(value, (FileNotFoundError, IsADirectoryError, PermissionError)):
                read[given] = (None, Result.INPUT_OPEN_FAILED)
    return read


# What is known of a file: None when there is none (or it is no file), else its date in
# nanoseconds since the epoch (None where its file system gives none) and what tells one
# version of it from another (its identity, size and dates, or an HTTP server's ETag).
Found = Optional[Tuple[Optional[int], Any]]

# What a store that does not answer HEAD (405 or 501) tells of a file when asked whether it
# changed: nothing, so the version read stands (as where no version is known at all).
_CANNOT_TELL: Found = (None, "the store does not answer HEAD")


def convert_pair(
    source: str,
    target: str,
    tag: str,
    filesystems: Filesystems,
    read: Optional[Tuple[Optional[bytes], int]] = None,
    utf8: bool = False,
    later: Optional[List[Stored]] = None,
) -> Optional[Outcome]:
    """One input into one output where either may be a URL: read whole (or given as read),
    converted in memory, written whole. A failed write or read (10, 11) leaves no output under
    the final name. With later, as finish."""
    if local_path(source) is not None and local_path(target) is not None:
        return _convert_local(str(local_path(source)), str(local_path(target)), tag, utf8)
    start = time.perf_counter()
    data, code = read if read is not None else read_input(source, filesystems)
    if data is None:
        return Outcome(source, target, as_result(code), None, time.perf_counter() - start)
    converted = convert_bytes(data, check=False, utf8=utf8)
    return finish(source, target, converted, tag, filesystems, start, utf8, later)


class Stored(NamedTuple):
    """An output stored whose input, an http URL, is yet to be asked whether it changed since
    it was read (see finish and check_stored)."""

    source: str
    target: str
    tag: str
    code: int
    size: int
    version: Found
    start: float
    attempts: int  # left, should it have changed
    utf8: bool


def finish(
    source: str,
    target: str,
    converted: Any,
    tag: str,
    filesystems: Filesystems,
    start: float,
    utf8: bool = False,
    later: Optional[List[Stored]] = None,
    attempts: int = _ATTEMPTS,
) -> Optional[Outcome]:
    """Stores the markup of a conversion made in memory and gives its Outcome: the output of a
    fault of the document dated a second before its input. An input that changed since it was
    read (another file moved over it, say), before its output was stored or while it was, is
    read and converted again, so that its output never hides the change; should it keep
    changing, the last output is dated before it where its file system allows.

    An http input is asked whether it changed only once its output is stored (asking before
    would cost a request a file); where later is a list, that question is left to
    check_stored, which asks it of many inputs at once: the output is stored, a Stored for it
    appended to later, and None returned."""
    read = filesystems.versions.pop(source, None)
    code = as_result(converted.code)
    for attempt in range(attempts):
        last = attempt == attempts - 1
        code = as_result(converted.code)
        if _leaves_none(code):
            return Outcome(source, target, code, None, time.perf_counter() - start)
        # Asked before the output is stored where that costs no request, or to date a fault.
        known = (read is not None and not _is_http(source)) or code != Result.OK
        now = _files([source], filesystems, _CANNOT_TELL)[source] if known else read
        changed = read is not None and now is not _CANNOT_TELL and now != read
        if not changed or last:
            stale = changed or code != Result.OK
            dated = now[0] - _FAULT_AGE_NS if stale and now and now[0] is not None else None
            stored = store_output(target, converted.output, tag, filesystems, dated)
            if stored != Result.OK:
                return Outcome(source, target, as_result(stored), None,
                               time.perf_counter() - start)  # fmt: skip
            if read is None or last:
                break
            if later is not None and _is_http(source):
                later.append(Stored(source, target, tag, code, len(converted.output), now, start,
                                    attempts - attempt - 1, utf8))  # fmt: skip
                return None
            again = _files([source], filesystems, _CANNOT_TELL)[source]
            if again is _CANNOT_TELL or again == now:
                break
        data, read_code = read_input(source, filesystems)  # it changed: read it again
        read = filesystems.versions.pop(source, None)
        if data is None:
            return Outcome(source, target, as_result(read_code), None, time.perf_counter() - start)
        converted = convert_bytes(data, check=False, utf8=utf8)
    return Outcome(source, target, code, len(converted.output), time.perf_counter() - start)


def finish_many(
    items: Sequence[Tuple[str, str, Any]],
    tag: str,
    filesystems: Filesystems,
    start: float,
    utf8: bool,
    later: List[Stored],
) -> List[Optional[Outcome]]:
    """finish for (input, output, conversion) items of one batch, with later: the outputs of
    http inputs converted without a fault into an http store are stored by PUT requests made
    side by side (each still one whole write, and asked after as finish asks), the others one
    by one as finish stores them. In the order of items."""
    done: List[Optional[Outcome]] = [None] * len(items)
    together: Dict[str, int] = {}
    for position, (source, target, converted) in enumerate(items):
        if _is_http(source) and _is_http(target) and converted.code == Result.OK:
            together[target] = position
        else:
            filesystems.forget()
            outcome = finish(source, target, converted, tag, filesystems, start, utf8, later)
            done[position] = None if outcome is None else filesystems.explain(outcome)
    if not together:
        return done
    fs, _ = filesystems.open(next(iter(together)))
    data = {target: items[position][2].output for target, position in together.items()}
    for target, error in _http_puts(fs, data).items():
        position = together[target]
        source, _, converted = items[position]
        read = filesystems.versions.pop(source, None)
        if error is not None:
            filesystems.forget()
            filesystems.note(error)
            code = _write_failure(error)
            outcome = Outcome(source, target, as_result(code), None, time.perf_counter() - start)
            done[position] = filesystems.explain(outcome)
        elif read is None:
            done[position] = Outcome(source, target, Result.OK, len(converted.output),
                                     time.perf_counter() - start)  # fmt: skip
        else:
            later.append(Stored(source, target, tag, Result.OK, len(converted.output), read,
                                start, _ATTEMPTS - 1, utf8))  # fmt: skip
    return done


def check_stored(later: Sequence[Stored], filesystems: Filesystems) -> List[Outcome]:
    """The outcomes of outputs that finish stored and left to check: each input asked at once
    (for http, in requests made side by side) whether it is still what was read; one that
    changed is read, converted and stored again, as finish does. In the order of later."""
    found = _files([stored.source for stored in later], filesystems, _CANNOT_TELL)
    outcomes = []
    for stored in later:
        source, target = stored.source, stored.target
        if found[source] is _CANNOT_TELL or found[source] == stored.version:
            outcomes.append(Outcome(source, target, as_result(stored.code), stored.size,
                                    time.perf_counter() - stored.start))  # fmt: skip
            continue
        filesystems.forget()
        data, code = read_input(source, filesystems)
        if data is None:
            outcome: Optional[Outcome] = Outcome(source, target, as_result(code), None,
                                                 time.perf_counter() - stored.start)  # fmt: skip
        else:
            converted = convert_bytes(data, check=False, utf8=stored.utf8)
            outcome = finish(source, target, converted, stored.tag, filesystems, stored.start,
                             stored.utf8, attempts=stored.attempts)  # fmt: skip
        assert outcome is not None
        outcomes.append(filesystems.explain(outcome))
    return outcomes




class _HttpVersion(Tuple[Optional[str], Optional[str], Optional[str]]):
    """An http file's ETag, Last-Modified and Content-Length, each None where the answer had
    none. Two are the same where every field that both have is equal: an answer to a GET may
    leave out what one to a HEAD gives (a body sent in chunks has no length)."""

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, tuple) or len(other) != len(self):
            return False
        return all(a is None or b is None or a == b for a, b in zip(self, other))

    def __ne__(self, other: object) -> bool:
        return not self == other

    __hash__ = tuple.__hash__


def _version(headers: Any) -> Found:
    """What the headers of an answer for an http file tell of it."""
    stamp = headers.get("Last-Modified")
    version = _HttpVersion((headers.get("ETag"), stamp, headers.get("Content-Length")))
    try:
        return int(parsedate_to_datetime(stamp).timestamp()) * 1_000_000_000, version
    except (TypeError, ValueError):
        return None, version


def _on_http(fs: Any, urls: Sequence[str], request: Callable[..., Any]) -> Dict[str, Any]:
    """request(session, url) for each of urls, at most 32 at a time, in the event loop of fs
    (an http file system of fsspec's); what each gave, or the exception it raised."""
    import asyncio

    from fsspec.asyn import sync  # type: ignore[import]

    async def one(session: Any, url: str, limit: Any) -> Any:
        async with limit:
            try:
                return await request(session, url)
            except Exception as error:  # noqa: BLE001 - that file's answer
                return error

    async def every() -> List[Any]:
        session = await fs.set_session()
        limit = asyncio.Semaphore(32)
        return list(await asyncio.gather(*(one(session, url, limit) for url in urls)))

    return dict(zip(urls, sync(fs.loop, every)))


def _http_reads(fs: Any, urls: Sequence[str]) -> Dict[str, Any]:
    """GET requests, made side by side, for http URLs: for each its bytes and what the answer
    said of the file (see Found), or the exception fsspec's own read raises (FileNotFoundError
    for a 404)."""
    fs = getattr(fs, "_fs", fs)  # errors are noted by the caller, in its own thread

    async def get(session: Any, url: str) -> Tuple[bytes, Found]:
        async with session.get(fs.encode_url(url), **fs.kwargs) as response:
            data = await response.read()
            fs._raise_not_found_for_status(response, url)
            return data, _version(response.headers)

    return _on_http(fs, urls, get)


def _http_puts(fs: Any, data: Dict[str, bytes]) -> Dict[str, Optional[Exception]]:
    """PUT requests, made side by side, each of one whole file: for each URL None, or the
    exception fsspec's own upload raises."""
    fs = getattr(fs, "_fs", fs)

    async def put(session: Any, url: str) -> None:
        async with session.put(url, data=data[url], **fs.kwargs) as response:
            fs._raise_not_found_for_status(response, url)

    return {url: got if isinstance(got, Exception) else None
            for url, got in _on_http(fs, list(data), put).items()}  # fmt: skip


def _http_files(fs: Any, urls: Sequence[str], refused: Found = None) -> Dict[str, Found]:
    """What HEAD requests, made side by side, tell of http URLs (None: not there, or not
    reached; refused where the store does not answer HEAD)."""
    fs = getattr(fs, "_fs", fs)

    async def head(session: Any, url: str) -> Found:
        async with session.head(fs.encode_url(url), allow_redirects=True,
                                **fs.kwargs) as response:  # fmt: skip
            if response.status in (405, 501):
                return refused
            return None if response.status >= 400 else _version(response.headers)

    return {url: None if isinstance(found, Exception) else found
            for url, found in _on_http(fs, urls, head).items()}  # fmt: skip


def _files(
    paths: Iterable[str], filesystems: Filesystems, refused: Found = None
) -> Dict[str, Found]:
    """What is known of each local path or URL (see Found); refused for an http URL whose
    store does not answer HEAD."""
    found: Dict[str, Found] = {}
    http: Dict[int, Tuple[Any, List[str]]] = {}
    for path in paths:
        local = local_path(path)
        if local is not None:
            try:
                info = os.stat(local)
            except OSError:
                found[path] = None
                continue
            identity = (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns)
            found[path] = (info.st_mtime_ns, identity) if stat.S_ISREG(info.st_mode) else None
            continue
        fs, where = filesystems.open(path)
        if "http" in fs.protocol:
            http.setdefault(_identity(fs), (fs, []))[1].append(path)
            continue
        try:
            details = fs.info(where)
        except (OSError, ValueError):
            found[path] = None
            continue
        if details.get("type") != "file":
            found[path] = None
            continue
        try:
            when = fs.modified(where)
        except (NotImplementedError, OSError, ValueError, AttributeError):
            when = None
        if when is not None and when.tzinfo is None:
            when = when.replace(tzinfo=timezone.utc)  # fsspec's naive dates are UTC
        version = repr((sorted((k, str(v)) for k, v in details.items()), when))
        found[path] = (None if when is None else int(when.timestamp() * 1e9), version)
    for fs, urls in http.values():
        found.update(_http_files(fs, urls, refused))
    return found


def up_to_date(pairs: Sequence[Pair], filesystems: Filesystems) -> Set[str]:
    """The outputs of pairs that a resume leaves alone: files dated no earlier than their
    inputs (where a file system gives no date, an output that is there)."""
    found = _files([path for pair in pairs for path in pair], filesystems)
    done: Set[str] = set()
    for source, target in pairs:
        output, given = found[target], found[source]
        if output is None or given is None:
            continue  # nothing to keep, or an input gone: converted again, failing
        if output[0] is None or given[0] is None or output[0] >= given[0]:
            done.add(target)
    return done
