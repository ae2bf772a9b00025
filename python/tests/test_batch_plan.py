"""The rules of a batch that the command-line tool passes as well: each case of
tests/batch-rules.json through vintrel.plan and vintrel.convert_many, from the folder the
case builds. Cases of what the package does not have (a report, a list of inputs,
--skip-existing) are the tool's alone."""

import json
import os
import resource
import signal

import pytest

import vintrel
from conftest import ROOT

TABLE = json.loads((ROOT / "tests" / "batch-rules.json").read_text(encoding="utf-8"))
CASES = [case for case in TABLE["cases"] if "tool" not in case]


def document(name):
    return TABLE["documents"][name].replace("@big@", "abc " * 50000).encode()


def build(folder, case):
    for name, contents in case.get("files", {}).items():
        path = folder / name
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(document(contents))
    for name, target in case.get("links", {}).items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, folder / name)


def files_under(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))


class WriteLimit:
    """Writes past `limit` bytes fail (EFBIG) in this process while it is held."""

    def __init__(self, limit):
        self.limit = limit

    def __enter__(self):
        if self.limit is not None:
            self.handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            self.before = resource.getrlimit(resource.RLIMIT_FSIZE)
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.limit, self.before[1]))

    def __exit__(self, *_):
        if self.limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, self.before)
            signal.signal(signal.SIGXFSZ, self.handler)


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_shared_batch_case(tmp_path, monkeypatch, case):
    build(tmp_path, case)
    monkeypatch.chdir(tmp_path)
    suffix = case.get("suffix", ".txt")
    if "refused" in case:
        before = files_under(tmp_path)
        with pytest.raises(ValueError) as refused:
            vintrel.convert_many(case["inputs"], "out", suffix=suffix)
        assert str(refused.value).split("\n") == case["refused"]
        assert files_under(tmp_path) == before, "a refused batch wrote"
        return
    assert [list(pair) for pair in vintrel.plan(case["inputs"], "out", suffix=suffix)] == case[
        "plan"
    ]
    with WriteLimit(case.get("write_limit")):
        outcomes = vintrel.convert_many(case["inputs"], "out", suffix=suffix, workers=1)
    assert [[o.input, o.output] for o in outcomes] == case["plan"]
    codes = {o.output: o.code for o in outcomes}
    for output, (code, left) in case.get("outputs", {}).items():
        assert codes[output] == code, output
        source = next(s for s, t in case["plan"] if t == output)
        if left == "absent":
            assert not os.path.lexists(output), output
            continue
        older = os.stat(output).st_mtime < os.stat(source).st_mtime
        assert older == (left == "older"), output
    assert [name for name in files_under(tmp_path) if "vintrel-tmp" in name] == []
