#!/usr/bin/env bash
# The one list of the Debian packages that the build and the tests need, by the step that
# needs them; installs with apt-get those the machine lacks.
#   bash .ci/packages.sh            every group (CI runs this before the README's test command)
#   bash .ci/packages.sh GROUP...   only those groups (each CI step installs its own this way
#                                   when run by itself)
# Debian's npm conflicts with the npm that some Node installations bring along, so npm is
# installed only where there is no npm command at all.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A group
# The README's test command: the build, GoogleTest, nm for the exported symbols, groff for the
# man page, abigail-tools for the ABI, Debian's Python with what the package's tests use (the
# Dask tests with URLs need fsspec, aiohttp and requests; fsspec only recommends requests).
# README.md's line before the test command names the same packages.
group[tests]="cmake ninja-build g++ pkgconf libgtest-dev binutils groff-base abigail-tools
    python3-venv python3-setuptools python3-wheel python3-pytest python3-distributed
    python3-fsspec python3-aiohttp python3-requests"
group[format]="clang-format"
group[js]="cmake ninja-build emscripten nodejs chromium"
group[python]="python3-mypy"
group[cluster]="python3-venv python3-setuptools python3-wheel python3-pytest python3-distributed
    python3-fsspec python3-aiohttp python3-requests iproute2 nftables util-linux mount"
group[mingw]="g++-mingw-w64-x86-64 googletest wine64 bsdutils"
group[valgrind]="valgrind"
group[tidy]="clang-tidy"
group[fuzz]="clang libclang-rt-dev"
order="tests format js python cluster mingw valgrind tidy fuzz"

if [ "$#" -eq 0 ]; then
    set -- $order
fi
wanted=()
for name in "$@"; do
    [ -n "${group[$name]+set}" ] || { echo "no group of packages named $name (groups: $order)" >&2; exit 2; }
    wanted+=(${group[$name]})
    if [ "$name" = js ] && ! command -v npm >/dev/null 2>&1; then
        wanted+=(npm)
    fi
done
source .ci/debian-packages.sh
install_missing_packages $(printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++')
echo "packages for $*: all present"
