#!/usr/bin/env bash
# The Dask path beyond one machine: the package installed with pip into a fresh virtual
# environment, then the cluster of separate hosts made of network namespaces (a scheduler,
# three workers, a client, an HTTP store, no shared folder), one worker host cut off by
# nftables mid-run. The Dask tests on one machine, with URLs too, run under CTest in the
# README's test command. Needs root for the namespaces; without it the cluster test is
# skipped and says so. Where VINTREL_PYTHON_WHEEL names a folder with the package's wheel
# (CI builds it once), that wheel is installed instead of building the package again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/packages.sh cluster
echo "== Dask: a cluster of separate hosts with one cut off mid-run"
VINTREL_CLUSTER_TESTS=1 /usr/bin/python3 python/tests/run_in_venv.py --work build-cluster \
    --require-dask test_dask_hosts.py
