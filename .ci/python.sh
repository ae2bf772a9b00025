#!/usr/bin/env bash
# mypy --strict over the Python package, with Debian's mypy (python3-mypy). The package's
# tests run under CTest, in the README's test command (packaging.python: a fresh virtual
# environment, the package installed with pip, then pytest); run them alone with
# `ctest --test-dir build -L python`, or /usr/bin/python3 python/tests/run_in_venv.py.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/packages.sh python
echo "== Python package: mypy --strict"
/usr/bin/python3 -m mypy --strict --config-file python/pyproject.toml python/vintrel
