#!/usr/bin/env bash
# The Python package as a user gets it: Debian's Python packages installed where missing, a
# fresh virtual environment, the package built and installed into it with pip from this tree
# (the C library built by CMake inside pip's build), then its pytest suite with the Dask test
# on a local cluster, and mypy --strict over the package. No test may be missing: pytest finding
# none, or dask missing, fails. The tests compare convert_many's messages with those of the
# tool built in build/ by the step before.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
packages=(python3-venv python3-setuptools python3-wheel python3-pytest python3-distributed
    python3-mypy)
source .ci/debian-packages.sh
install_missing_packages "${packages[@]}"

echo "== Python package: pip install into a fresh virtual environment, pytest, Dask"
[ ! -x build/vintrel-convert ] || export VINTREL_CONVERT="$PWD/build/vintrel-convert"
# The tests that read the shared documents run, and fail rather than skip, where they are.
[ ! -d ../shared/corpus ] || export VINTREL_REQUIRE_SHARED=1
"$python" python/tests/run_in_venv.py --work build-python --require-dask

echo "== Python package: mypy --strict"
"$python" -m mypy --strict --config-file python/pyproject.toml python/vintrel
