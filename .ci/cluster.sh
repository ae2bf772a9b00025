#!/usr/bin/env bash
# The Dask path beyond one machine: the package installed with pip into a fresh virtual
# environment, then its tests with inputs and outputs by URL (an HTTP store on the loopback)
# and the cluster of separate hosts made of network namespaces (a scheduler, three workers,
# a client, an HTTP store, no shared folder), one worker host cut off by nftables mid-run.
# Needs root for the namespaces; without it the cluster test is skipped and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
packages=(python3-venv python3-setuptools python3-wheel python3-pytest python3-distributed
          python3-fsspec python3-aiohttp iproute2 nftables util-linux mount)
source .ci/debian-packages.sh
install_missing_packages "${packages[@]}"

echo "== Dask: URLs, and a cluster of separate hosts with one cut off mid-run"
VINTREL_CLUSTER_TESTS=1 "$python" python/tests/run_in_venv.py --work build-cluster --require-dask \
    test_dask.py test_dask_hosts.py
