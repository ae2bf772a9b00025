"""Runs the package's tests as a user gets the package: a fresh virtual environment, the
package installed into it from this source tree with pip, then pytest on tests/.

    /usr/bin/python3 python/tests/run_in_venv.py [--work DIR] [--require-dask] [TEST_FILE ...]
    /usr/bin/python3 python/tests/run_in_venv.py [--work DIR] --build-wheel WHEEL_DIR

The environment sees the system's site packages, where Debian's pytest and dask live
(python3-pytest, python3-distributed); the build needs python3-venv, python3-setuptools and
python3-wheel, CMake and a C++ compiler. VINTREL_CONVERT, when set, names the built
vintrel-convert whose messages the tests compare the package's with (else the one in the
source tree's build/ is used, and without one those tests are skipped). Where
VINTREL_PYTHON_WHEEL names a folder holding a wheel of the package (--build-wheel makes one,
as CI does once per run), that wheel is installed instead of building the package again.
Exits 77 when pytest or venv is missing (a skip for CTest; with CI=true a failure, as CI must
have them), 1 on any failure, also when pytest finds no tests.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parent
PACKAGE = TESTS.parent
SKIP = 77


def skip(reason):
    if os.environ.get("CI") == "true":
        print("in CI the Python package tests may not be skipped: " + reason)
        sys.exit(1)
    print("skipped: " + reason)
    notes = os.environ.get("VINTREL_CI_SKIPS")
    if notes:
        with open(notes, "a") as file:
            file.write("python package tests: %s\n" % reason)
    sys.exit(SKIP)


def has_module(python, name):
    return subprocess.run([python, "-c", "import " + name], capture_output=True).returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", help="folder for the environment (made anew) and the build")
    parser.add_argument("--require-dask", action="store_true", help="fail if dask is missing")
    parser.add_argument("--build-wheel", metavar="WHEEL_DIR",
                        help="only build a wheel of the package into WHEEL_DIR")  # fmt: skip
    parser.add_argument("tests", nargs="*", help="test files in tests/ to run instead of all")
    options = parser.parse_args()

    for module in ("venv", "ensurepip", "pytest", "setuptools", "wheel"):
        if not has_module(sys.executable, module):
            skip(
                "%s has no module %s (Debian: python3-venv python3-pytest python3-setuptools "
                "python3-wheel)" % (sys.executable, module)
            )
    work = Path(options.work or tempfile.mkdtemp(prefix="vintrel-venv-")).resolve()
    if options.build_wheel:
        return build_wheel(work, Path(options.build_wheel).resolve())
    environment = work / "venv"
    shutil.rmtree(environment, ignore_errors=True)
    work.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", str(environment)], check=True
    )
    python = str(environment / ("Scripts" if os.name == "nt" else "bin") / "python")

    # Nothing from the caller's setting may decide which vintrel the tests see.
    env = {
        k: v
        for k, v in os.environ.items()
        if k not in ("VINTREL_LIBRARY", "PYTHONPATH", "PYTHONHOME")
    }
    # setuptools' build folders go to the work folder as well, not into the source tree.
    (work / "setup.cfg").write_text(
        "[build]\nbuild_base = %s\n[egg_info]\negg_base = %s\n" % (work / "build", work)
    )
    env["DIST_EXTRA_CONFIG"] = str(work / "setup.cfg")
    wheels = os.environ.get("VINTREL_PYTHON_WHEEL")
    if wheels:  # the wheel built once for the run
        source = ["--no-deps", "--find-links", wheels, "vintrel"]
    else:
        source = ["--no-build-isolation", str(PACKAGE)]
    subprocess.run(
        [python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
         "--disable-pip-version-check"] + source,
        check=True, env=env,
    )  # fmt: skip
    if options.require_dask and not has_module(python, "distributed"):
        print("the distributed package is missing (Debian: python3-distributed)")
        return 1
    # From the work folder, so that the source tree's vintrel/ is not the one imported.
    status = subprocess.run(
        [python, "-m", "pytest", "-p", "no:cacheprovider", "-ra",
         "--continue-on-collection-errors"]
        + [str(TESTS / name) for name in options.tests or ["."]],
        cwd=work, env=env,
    ).returncode
    if status == 5:
        print("pytest collected no tests")
        return 1
    return 0 if status == 0 else 1


def build_wheel(work, wheels):
    """Builds a wheel of the package from this source tree into the folder wheels (emptied
    first), with setuptools' build folders in work."""
    shutil.rmtree(wheels, ignore_errors=True)
    wheels.mkdir(parents=True)
    work.mkdir(parents=True, exist_ok=True)
    (work / "setup.cfg").write_text(
        "[build]\nbuild_base = %s\n[egg_info]\negg_base = %s\n" % (work / "build", work)
    )
    env = {
        k: v
        for k, v in os.environ.items()
        if k not in ("VINTREL_LIBRARY", "PYTHONPATH", "PYTHONHOME")
    }
    env["DIST_EXTRA_CONFIG"] = str(work / "setup.cfg")
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index",
         "--no-deps", "--no-cache-dir", "--disable-pip-version-check", "--wheel-dir",
         str(wheels), str(PACKAGE)],
        check=True, env=env,
    )  # fmt: skip
    built = sorted(wheels.glob("vintrel-*.whl"))
    if len(built) != 1:
        print("expected one wheel of vintrel in %s, found %d" % (wheels, len(built)))
        return 1
    print("built %s" % built[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
