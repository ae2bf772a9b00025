"""The installed package: where it comes from, its library, its version and its codes."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import vintrel
from conftest import HEADER, HELLO, HELLO_MARKUP, ROOT


def run_python(code, **environment):
    """Runs code in a child interpreter in isolated mode, with only the given environment."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **environment}
    return subprocess.run(
        [sys.executable, "-I", "-c", code], env=env, capture_output=True, text=True, timeout=60
    )


def test_installed_with_its_library_and_nothing_set(tmp_path):
    package = Path(vintrel.__file__).parent
    assert (
        ROOT / "python" not in package.parents
    ), "the tests must run against the installed package"
    assert (package / "py.typed").is_file()
    bundled = [
        p for p in package.iterdir() if re.fullmatch(r"(lib)?vintrel\.(so|dll|dylib)", p.name)
    ]
    assert len(bundled) == 1
    source = tmp_path / "in.rtf"
    source.write_bytes(HELLO)
    child = run_python(
        "import pathlib, sys, vintrel\n"
        "print(vintrel.library_path(), flush=True)\n"
        "sys.stdout.buffer.write(vintrel.convert_bytes(pathlib.Path(%r).read_bytes()))"
        % str(source)
    )
    assert child.returncode == 0, child.stderr
    path, _, markup = child.stdout.partition("\n")
    assert Path(path) == bundled[0]
    assert markup.encode() == HELLO_MARKUP


def test_vintrel_library_overrides_the_bundled_one(tmp_path):
    copy = tmp_path / "libcopy.so"
    shutil.copyfile(vintrel.library_path(), copy)
    child = run_python("import vintrel; print(vintrel.library_path())", VINTREL_LIBRARY=str(copy))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == str(copy)

    missing = tmp_path / "missing.so"
    child = run_python(
        "import vintrel\n"
        "try:\n    vintrel.convert_bytes(b'{}')\n"
        "except OSError as error:\n    print('OSError', error)",
        VINTREL_LIBRARY=str(missing),
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("OSError") and str(missing) in child.stdout


def test_version_is_the_header_version():
    declared = re.search(r'#define VINTREL_VERSION_STRING "([^"]+)"', HEADER.read_text())
    assert declared is not None
    assert vintrel.__version__ == declared.group(1)


def test_result_codes_mirror_the_header():
    declared = {
        name: int(value) for name, value in re.findall(r"\b(Result\w+) = (\d+)", HEADER.read_text())
    }
    assert declared
    assert {member.c_name: int(member) for member in vintrel.Result} == declared


def test_result_meanings_are_those_of_the_table_of_codes():
    rows = [line.split("\t") for line in (ROOT / "docs" / "result-codes.tsv").read_text()
            .splitlines() if line and not line.startswith("#")]  # fmt: skip
    assert rows[0][:3] == ["code", "name", "meaning"]
    table = {int(code): (name, meaning) for code, name, meaning, *_ in rows[1:]}
    assert {int(member): (member.c_name, vintrel._library._MEANINGS[member])
            for member in vintrel.Result} == table  # fmt: skip


def fenced_blocks(text):
    return re.findall(r"^```sh\n(.*?)^```", text, flags=re.M | re.S)


def test_the_package_readme_gives_the_install_recipe_of_the_readme():
    # One recipe: the one of the README's section on Python, which names the interpreter
    # Debian's packages belong to and makes a virtual environment.
    main = (ROOT / "README.md").read_text()
    section = main[main.index("## Use from Python") :]
    recipe = fenced_blocks(section)[0]
    assert "/usr/bin/python3 -m venv" in recipe and "--no-build-isolation" in recipe
    package = (ROOT / "python" / "README.md").read_text()
    assert recipe in fenced_blocks(package)
    commands = [line.strip() for line in package.splitlines()]
    assert not [line for line in commands if re.match(r"`?python3 ", line)], "a bare python3"
