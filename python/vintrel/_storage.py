"""Inputs and outputs named by URL, through fsspec: walking a folder of any file system, and
writing an output so that it is whole or absent under its final name.

Plain paths and file:// URLs are the local file system; every other URL is opened with
fsspec (Debian: python3-fsspec, python3-aiohttp for http). An output goes to a temporary name
beside it and is renamed where the file system can rename in place (local, memory, sftp and
the like); on an object store or an HTTP server, which cannot, it is one write of the whole
object, which such a store shows complete or not at all.

Temporary names carry the marker the command line's batch mode uses, ".vintrel-tmp.", then a
tag of their own: the tag of a cluster task's batch, so that a later attempt at the same batch
can find and remove what an attempt on a lost worker left behind.
"""

from __future__ import annotations

import io
import os
import posixpath
import random
import time
from typing import Any, Dict, Iterable, List, Optional, Sequence, Set, Tuple
from urllib.parse import unquote, urlsplit

from ._batch import Outcome, _check_suffix, _has_rtf_name, _output_name, plan, put_in_place
from ._library import PathArg, Result, as_result, call, call_utf8, convert_bytes, path_bytes

MARKER = ".vintrel-tmp."

# Stores that cannot rename an object in place (a rename there is a copy and a delete), but
# whose single write is shown whole or not at all.
_OBJECT_STORES = frozenset(
    {"s3", "s3a", "gs", "gcs", "az", "abfs", "abfss", "adl", "oss", "http", "https"}
)

_names = random.Random()

Pair = Tuple[str, str]


def is_url(path: PathArg) -> bool:
    """True for a str naming a file through a protocol (scheme://...)."""
    if not isinstance(path, str):
        return False
    scheme = urlsplit(path).scheme
    return len(scheme) > 1 and "://" in path  # a Windows drive letter is not a scheme


def local_path(path: PathArg) -> Optional[str]:
    """The local path that a plain path or a file:// URL names; None for another URL."""
    if not is_url(path):
        return os.fsdecode(os.fspath(path))
    assert isinstance(path, str)
    parts = urlsplit(path)
    if parts.scheme in ("file", "local") and parts.netloc in ("", "localhost"):
        return unquote(parts.path)
    return None


def _filesystem(url: str, options: Optional[Dict[str, Any]]) -> Tuple[Any, str]:
    import fsspec.core  # type: ignore[import]

    return fsspec.core.url_to_fs(url, **(options or {}))  # type: ignore[no-any-return]


def _fold(name: str) -> bytes:
    return os.fsencode(name).lower()


def _walk_url(url: str, options: Optional[Dict[str, Any]]) -> List[Tuple[List[str], str]]:
    """The files under the folder url with RTF names: (their parts below it, their URL)."""
    fs, root = _filesystem(url, options)
    found: List[Tuple[List[str], str]] = []
    if fs.protocol in ("http", "https") or "http" in fs.protocol:
        # A server lists a folder as a page of links, folders ending in "/"; files are never
        # fetched to find out whether they are folders.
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
            found.append((parts, fs.unstrip_protocol(path) if is_url(url) else path))
    return sorted(found)


def _is_folder(url: str, options: Optional[Dict[str, Any]]) -> bool:
    fs, root = _filesystem(url, options)
    if "http" in fs.protocol:
        return url.endswith("/")
    return bool(fs.isdir(root))


def _join(folder: str, parts: Sequence[str]) -> str:
    if is_url(folder):
        return folder.rstrip("/") + "/" + "/".join(parts)
    return os.path.normpath(os.path.join(folder, *parts))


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
    equal ignoring ASCII case and an output that names an input, before anything is written.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs must be a collection of paths, not a single path")
    _check_suffix(suffix)
    given = list(inputs)
    local = [local_path(item) for item in given]
    folder = local_path(output_dir)
    if folder is not None and all(item is not None for item in local):
        return plan([item for item in local if item is not None], folder, suffix=suffix)
    out = os.fsdecode(os.fspath(output_dir))
    pairs: List[Pair] = []
    for item, path in zip(given, local):
        if path is not None:  # a local input: its pairs as the local planner names them
            for source, target in plan([path], "/", suffix=suffix):
                pairs.append((source, _join(out, target[1:].split(os.sep))))
            continue
        assert isinstance(item, str)
        if _is_folder(item, options):
            for parts, source in _walk_url(item, options):
                pairs.append((source, _join(out, parts[:-1] + [_output_name(parts[-1], suffix)])))
        else:
            name = unquote(urlsplit(item).path.rstrip("/").rsplit("/", 1)[-1])
            pairs.append((item, _join(out, [_output_name(name, suffix)])))
    claimed: Dict[bytes, str] = {}
    inputs_by_name = {_fold(source): source for source, _ in pairs}
    for source, target in pairs:
        key = _fold(target)
        if key in claimed:
            raise ValueError(
                "%r and %r would both be converted into %r" % (claimed[key], source, target)
            )
        claimed[key] = source
        if key in inputs_by_name:
            raise ValueError(
                "the output %r of %r names the input %r" % (target, source, inputs_by_name[key])
            )
    return pairs


def temporary_name(target: str, tag: str) -> str:
    """A temporary name beside target for an attempt of the batch tagged tag."""
    head, name = posixpath.split(target) if is_url(target) else os.path.split(target)
    temporary = ".%s%s%s.%08x" % (name[:160], MARKER, tag, _names.getrandbits(32))
    return (head.rstrip("/") + "/" + temporary) if is_url(target) else os.path.join(head, temporary)


def _folder_of(target: str) -> str:
    if is_url(target):
        return target.rsplit("/", 1)[0]
    return os.path.dirname(target) or os.curdir


def remove_temporaries(
    targets: Iterable[str], tag: str, options: Optional[Dict[str, Any]] = None
) -> List[str]:
    """Removes the temporary files that any attempt of the batch tagged tag left beside
    targets; returns their names. Object stores and HTTP servers hold none."""
    removed: List[str] = []
    wanted: Dict[str, Set[str]] = {}
    for target in targets:
        name = target.rsplit("/", 1)[-1] if is_url(target) else os.path.basename(target)
        wanted.setdefault(_folder_of(target), set()).add(".%s%s%s." % (name[:160], MARKER, tag))
    for folder, prefixes in wanted.items():
        path = local_path(folder)
        if path is not None:
            try:
                names = os.listdir(path)
            except OSError:
                continue
            for name in names:
                if name.rsplit(".", 1)[0] + "." in prefixes:
                    try:
                        os.remove(os.path.join(path, name))
                        removed.append(os.path.join(path, name))
                    except OSError:
                        pass
            continue
        fs, root = _filesystem(folder, options)
        if _store_protocol(fs) in _OBJECT_STORES:
            continue
        try:
            entries = fs.ls(root, detail=False)
        except (OSError, ValueError):
            continue
        for entry in entries:
            name = entry.rstrip("/").rsplit("/", 1)[-1]
            if name.rsplit(".", 1)[0] + "." in prefixes:
                try:
                    fs.rm_file(entry)
                    removed.append(entry)
                except OSError:
                    pass
    return removed


def _store_protocol(fs: Any) -> str:
    protocol = fs.protocol
    return str(protocol if isinstance(protocol, str) else protocol[0])


def _convert_local(source: str, target: str, tag: str, utf8: bool = False) -> Outcome:
    """A local file into a local output, through a temporary renamed as vintrel.convert_many
    does, by the same rules: a failed write or read (10, 11) leaves no output, and the output
    of a fault of the document is dated before its input."""
    start = time.perf_counter()
    temporary: Optional[str] = temporary_name(target, tag)
    assert temporary is not None
    try:
        os.makedirs(_folder_of(target), exist_ok=True)
        os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    except OSError:
        return Outcome(source, target, Result.OUTPUT_OPEN_FAILED, None, time.perf_counter() - start)
    try:
        code = (call_utf8 if utf8 else call)(path_bytes(source), path_bytes(temporary))
        code, size = put_in_place(code, source, temporary, target)
        temporary = None
    finally:
        if temporary is not None:
            try:
                os.remove(temporary)
            except OSError:
                pass
    return Outcome(source, target, as_result(code), size, time.perf_counter() - start)


class Filesystems:
    """The file systems of one batch, opened once per protocol and reused."""

    def __init__(self, options: Optional[Dict[str, Any]]) -> None:
        self.options = options
        self._open: Dict[str, Any] = {}

    def open(self, url: str) -> Tuple[Any, str]:
        key = urlsplit(url).scheme + "://" + urlsplit(url).netloc
        fs = self._open.get(key)
        if fs is None:
            fs, path = _filesystem(url, self.options)
            self._open[key] = fs
            return fs, path
        return fs, fs._strip_protocol(url)


def read_input(source: str, filesystems: Filesystems) -> Tuple[Optional[bytes], int]:
    """The bytes of an input and Result.OK, or None and the code of the failure to read it."""
    try:
        path = local_path(source)
        if path is not None:
            with open(path, "rb") as file:
                return file.read(), Result.OK
        fs, where = filesystems.open(source)
        return fs.cat_file(where), Result.OK
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError, PermissionError):
        return None, Result.INPUT_OPEN_FAILED
    except Exception:  # noqa: BLE001 - any failure of a remote read part-way
        return None, Result.INPUT_READ_FAILED


def store_output(target: str, data: bytes, tag: str, filesystems: Filesystems) -> int:
    """Writes data as the whole output target; Result.OK, or the code of the failure."""
    path = local_path(target)
    temporary: Optional[str] = None
    try:
        if path is not None:
            os.makedirs(_folder_of(path), exist_ok=True)
            temporary = temporary_name(path, tag)
            with open(temporary, "xb") as file:
                file.write(data)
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
        fs.makedirs(fs._parent(where), exist_ok=True)
        temporary = fs._strip_protocol(temporary_name(fs.unstrip_protocol(where), tag))
        fs.pipe_file(temporary, data)
        fs.mv(temporary, where)
        temporary = None
        return Result.OK
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError, PermissionError):
        return Result.OUTPUT_OPEN_FAILED
    except Exception:  # noqa: BLE001 - a remote write that failed part-way
        return Result.OUTPUT_WRITE_FAILED
    finally:
        if temporary is not None:
            try:
                if path is not None:
                    os.remove(temporary)
                else:
                    filesystems.open(target)[0].rm_file(temporary)
            except Exception:  # noqa: BLE001 - it may never have been made
                pass


def read_inputs(
    sources: Sequence[str], filesystems: Filesystems
) -> Dict[str, Tuple[Optional[bytes], int]]:
    """The remote ones of sources read at once, as read_input reads one: a file system such as
    http fetches them concurrently."""
    by_system: Dict[int, Tuple[Any, Dict[str, str]]] = {}
    for source in sources:
        if local_path(source) is None:
            fs, path = filesystems.open(source)
            by_system.setdefault(id(fs), (fs, {}))[1][path] = source
    read: Dict[str, Tuple[Optional[bytes], int]] = {}
    for fs, paths in by_system.values():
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


def convert_pair(
    source: str,
    target: str,
    tag: str,
    filesystems: Filesystems,
    read: Optional[Tuple[Optional[bytes], int]] = None,
    utf8: bool = False,
) -> Outcome:
    """One input into one output where either may be a URL: read whole (or given as read),
    converted in memory, written whole. A failed write or read (10, 11) leaves no output under
    the final name."""
    if local_path(source) is not None and local_path(target) is not None:
        return _convert_local(str(local_path(source)), str(local_path(target)), tag, utf8)
    start = time.perf_counter()
    data, code = read if read is not None else read_input(source, filesystems)
    if data is None:
        return Outcome(source, target, as_result(code), None, time.perf_counter() - start)
    converted = convert_bytes(data, check=False, utf8=utf8)
    return finish(source, target, converted, tag, filesystems, start)


def finish(
    source: str, target: str, converted: Any, tag: str, filesystems: Filesystems, start: float
) -> Outcome:
    """Stores the markup of a conversion made in memory and gives its Outcome."""
    code = as_result(converted.code)
    if code in (Result.OUTPUT_WRITE_FAILED, Result.INPUT_READ_FAILED):
        return Outcome(source, target, code, None, time.perf_counter() - start)
    stored = store_output(target, converted.output, tag, filesystems)
    if stored != Result.OK:
        return Outcome(source, target, as_result(stored), None, time.perf_counter() - start)
    return Outcome(source, target, code, len(converted.output), time.perf_counter() - start)


def existing(targets: Sequence[str], filesystems: Filesystems) -> Set[str]:
    """Those of targets that are there, found by listing each of their folders once."""
    by_folder: Dict[str, List[str]] = {}
    for target in targets:
        by_folder.setdefault(_folder_of(target), []).append(target)
    found: Set[str] = set()
    for folder, wanted in by_folder.items():
        path = local_path(folder)
        try:
            if path is not None:
                names = set(os.listdir(path))
                found.update(t for t in wanted if os.path.basename(t) in names)
                continue
            fs, root = filesystems.open(folder + "/")
            names = {entry.rstrip("/").rsplit("/", 1)[-1] for entry in fs.ls(root, detail=False)}
            if "http" in fs.protocol:  # a page of links names files as URLs
                names = {unquote(name) for name in names}
        except (OSError, ValueError):
            continue  # no folder yet: nothing in it exists
        found.update(t for t in wanted if t.rsplit("/", 1)[-1] in names)
    return found
