"""convert_many and the command-line tool's batch mode say the same about the same mistakes:
each row of the table is run through both, in the same folder with the same relative paths,
and the tool's lines on standard error (less its program name) must be the package's message,
line for line. The tool is the built vintrel-convert that VINTREL_CONVERT names, else the one
in the source tree's build folder."""

import os
import subprocess

import pytest

import vintrel
from conftest import HELLO, ROOT


def find_tool():
    named = os.environ.get("VINTREL_CONVERT")
    if named:
        return named if os.access(named, os.X_OK) else None
    built = ROOT / "build" / "vintrel-convert"
    return str(built) if os.access(built, os.X_OK) else None


TOOL = find_tool()
pytestmark = pytest.mark.skipif(
    TOOL is None,
    reason="no built vintrel-convert to compare with (set VINTREL_CONVERT or build into %s)"
    % (ROOT / "build"),
)


def files(*names):
    """A setup that writes a small document under each name."""

    def setup(folder):
        for name in names:
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(HELLO)

    return setup


def blocked(folder):
    files("D/blocked/y.rtf", "D/z.rtf")(folder)
    (folder / "out").mkdir()
    (folder / "out" / "blocked").write_bytes(b"a file where a folder would go")


# Each row: name, setup, inputs, output folder, suffix. Every row is a mistake.
MISTAKES = [
    ("output folder is a file", files("a.rtf", "afile"), ["a.rtf"], "afile", ".txt"),
    ("output folder below a file", files("a.rtf", "afile"), ["a.rtf"], "afile/sub", ".txt"),
    ("missing input", files("a.rtf"), ["a.rtf", "missing"], "out", ".txt"),
    ("a name with a quote, a tab and a backslash", files("a.rtf"), ["it's\tgone\\.rtf"],
     "out", ".txt"),
    ("missing input folder", files("a.rtf"), ["gone/", "a.rtf"], "out", ".txt"),
    ("input that is a folder's name", files("a.rtf"), ["a.rtf", "a.rtf/x.rtf"], "out", ".txt"),
    ("a folder of the tree is a file", blocked, ["D"], "out", ".txt"),
    ("two inputs, one output", files("A/x.rtf", "B/x.rtf"), ["A", "B"], "out", ".txt"),
    ("outputs equal ignoring case", files("A/x.rtf", "B/X.rtf", "B/x.rtf"), ["A", "B"], "out",
     ".txt"),
    ("an output overwrites its input", files("A/x.rtf"), ["A/x.rtf"], "A", ".rtf"),
    ("an output names another input", files("A/x.rtf", "A/y.txt", "y.rtf"),
     ["A/x.rtf", "A/y.txt", "y.rtf"], "A", ".txt"),
    ("an output names a missing input", files("m.rtf"), ["out/m.txt", "m.rtf"], "out", ".txt"),
    ("collisions in the order of the inputs", files("A/x.rtf", "B/x.rtf", "out/y.txt", "y.rtf"),
     ["A/x.rtf", "B/x.rtf", "out/y.txt", "y.rtf"], "out", ".txt"),
    ("a file given twice", files("a.rtf"), ["a.rtf", "a.rtf"], "out", ".txt"),
]  # fmt: skip


def package_lines(inputs, output_dir, suffix):
    """The package's message for the batch: the refusal, or the failures of its outcomes."""
    try:
        outcomes = vintrel.convert_many(inputs, output_dir, suffix=suffix, workers=1)
    except (ValueError, OSError) as error:
        return str(error).splitlines()
    return [str(outcome.error()) for outcome in outcomes if not outcome.ok]


def tool_lines(folder, inputs, output_dir, suffix):
    done = subprocess.run(
        [TOOL, "-q", "-j", "1", "--suffix", suffix, "-o", output_dir, "--", *inputs],
        cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
    )  # fmt: skip
    assert done.returncode != 0, "the tool took the mistake for a good batch"
    lines = done.stderr.decode("utf-8", "replace").splitlines()
    prefix = "vintrel-convert: "
    assert all(line.startswith(prefix) for line in lines), lines
    return [line[len(prefix) :] for line in lines]


@pytest.mark.parametrize("setup, inputs, output_dir, suffix", [row[1:] for row in MISTAKES],
                         ids=[row[0] for row in MISTAKES])  # fmt: skip
def test_the_package_says_what_the_tool_says(tmp_path, monkeypatch, setup, inputs, output_dir,
                                             suffix):  # fmt: skip
    by_tool, by_package = tmp_path / "tool", tmp_path / "package"
    for folder in (by_tool, by_package):
        folder.mkdir()
        setup(folder)
    expected = tool_lines(by_tool, inputs, output_dir, suffix)
    assert expected
    monkeypatch.chdir(by_package)
    assert package_lines(inputs, output_dir, suffix) == expected
    # Both left the same files behind.
    assert sorted(p.relative_to(by_tool) for p in by_tool.rglob("*")) == sorted(
        p.relative_to(by_package) for p in by_package.rglob("*")
    )
