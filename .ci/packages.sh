#!/usr/bin/env bash
# Installs with apt-get what the build and the tests need and the machine lacks: CMake, Ninja,
# a C++17 compiler, GoogleTest, pkg-config, groff for the man page, Debian's Python with venv,
# setuptools, wheel and pytest for the Python package, and abigail-tools for the comparison of
# the ABI dump (left out, and said so when configuring, where it cannot be installed).
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
for package in python3-venv python3-setuptools python3-wheel python3-pytest; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
command -v pkg-config >/dev/null 2>&1 || missing+=(pkgconf)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
command -v abidiff >/dev/null 2>&1 || missing+=(abigail-tools)
if [ "${#missing[@]}" -eq 0 ]; then
    echo "all present"
    exit 0
fi
echo "installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if ! apt-get install -y -qq "${missing[@]}" >/dev/null; then
    # Without abigail-tools the rest still works; retry without it.
    required=()
    for package in "${missing[@]}"; do
        [ "$package" = abigail-tools ] || required+=("$package")
    done
    [ "${#required[@]}" -eq 0 ] || apt-get install -y -qq "${required[@]}" >/dev/null
fi
