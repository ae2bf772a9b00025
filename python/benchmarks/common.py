"""The working set of the Python benchmarks: the public corpus when it is there, repeated
through links in a scratch folder, else generated documents."""

import os
from pathlib import Path

CORPUS = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "public"


def default_scratch():
    """A memory file system where there is one: on a disk, creating and emptying the
    outputs of one folder serialises the threads in the file system's journal."""
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def working_set(scratch: Path, repeat: int, generated: bool = False) -> Path:
    """A folder tree of RTF files in scratch; returns its root."""
    root = scratch / "inputs"
    if CORPUS.is_dir() and not generated:
        documents = sorted(p for p in CORPUS.iterdir() if p.suffix.lower() == ".rtf")
        for copy in range(repeat):
            folder = root / ("copy%02d" % copy)
            folder.mkdir(parents=True)
            for document in documents:
                (folder / document.name).symlink_to(document)
    else:
        body = b"".join(b"{\\b word %d\\b0} plain text \\i more\\i0\\par " % n for n in range(2000))
        for number in range(300 * repeat):
            path = root / ("part%02d" % (number % 10)) / ("doc%05d.rtf" % number)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"{\\rtf1 " + body + b"}")
    return root


def input_bytes(root: Path) -> int:
    return sum(
        os.stat(os.path.join(top, name)).st_size
        for top, _, names in os.walk(root)
        for name in names
    )
