#!/usr/bin/env bash
# The release artifacts from a clean clone: the Debian packages they need installed where
# missing; every artifact built by packaging/release.sh into build-release/dist, then built
# once more from the same commit in another folder (on another file system, /dev/shm, where
# there is one, whose folders list their entries in another order) and compared byte for byte;
# lintian over the Debian packages (an error fails, the warnings are printed); the version of
# every artifact checked (packaging/check-versions.sh); every artifact installed and used
# (packaging/check-artifacts.sh). Prints the artifacts with their sizes.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ binutils dpkg-dev file lintian pkgconf zip unzip
    g++-mingw-w64-x86-64 python3-venv python3-setuptools python3-wheel python3-build)
# Node, npm, emscripten and Wine may come from elsewhere than a Debian package: asked for by
# their commands, as .ci/js.sh and .ci/mingw.sh do.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
command -v emcc >/dev/null 2>&1 || packages+=(emscripten)
command -v wine64 >/dev/null 2>&1 || command -v wine >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] ||
    packages+=(wine64)
source .ci/debian-packages.sh
install_missing_packages "${packages[@]}"

echo "== release: the artifacts (packaging/release.sh)"
start=$SECONDS
bash packaging/release.sh --out build-release/dist --work build-release/work
echo "release built in $((SECONDS - start)) s"

echo "== release: built once more in another folder, compared byte for byte"
second=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$second"' EXIT
start=$SECONDS
bash packaging/release.sh --out "$second/dist" --work "$second/work" >"$second/log" 2>&1 ||
    { cat "$second/log"; exit 1; }
echo "built again in $((SECONDS - start)) s, in $second"
differing=()
while read -r sum name; do
    if [ "$(sha256sum <"$second/dist/$name" 2>/dev/null | cut -d' ' -f1)" = "$sum" ]; then
        echo "identical: $name"
    else
        echo "DIFFERS: $name"
        differing+=("$name")
    fi
done <build-release/dist/SHA256SUMS
[ "$(ls "$second/dist" | sort)" = "$(ls build-release/dist | sort)" ] ||
    { echo "FAILED: the two builds wrote other artifacts" >&2; exit 1; }
if [ "${#differing[@]}" -gt 0 ]; then
    echo "FAILED: not reproducible: ${differing[*]}" >&2
    exit 1
fi

echo "== release: lintian over the Debian packages"
lintian_log=$(mktemp)
lintian --info build-release/dist/*.deb >"$lintian_log" 2>&1 || true
grep -v -e "^N:" -e "running with root privileges" "$lintian_log" | sed "/^$/d" | sort -u
if grep -q '^E:' "$lintian_log"; then
    echo "FAILED: lintian reports errors" >&2
    exit 1
fi
rm -f "$lintian_log"

echo "== release: the version of every artifact"
bash packaging/check-versions.sh . build-release/dist

echo "== release: every artifact installed and used"
bash packaging/check-artifacts.sh build-release/dist

echo "== release: the artifacts of $(git rev-parse --short HEAD)"
(cd build-release/dist && ls -l --time-style=+ | sed 1d | awk '{ printf "%9d  %s\n", $5, $NF }')
