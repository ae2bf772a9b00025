#!/usr/bin/env bash
# Writes every release artifact of the current commit into one folder, with their SHA256SUMS:
#
#   bash packaging/release.sh [--out DIR] [--work DIR]
#
#   libvintrel1_V-1_amd64.deb, libvintrel-dev_V-1_amd64.deb, vintrel-tools_V-1_amd64.deb
#                                       the Debian packages (CPack, from a build for /usr)
#   vintrel-V-linux-x86_64.tar.gz       the install tree for other Linux systems (CPack)
#   vintrel-V-windows-x86_64.zip        the same for 64-bit Windows, from the MinGW build (CPack)
#   vintrel-V-py3-none-linux_x86_64.whl the Python package with the library inside
#   vintrel-V.tar.gz                    the Python sdist, which carries the library's sources
#   vintrel-V.tgz                       the npm package with both WebAssembly modules
#
# The sources are the commit's (git archive of HEAD, unpacked under the work folder):
# uncommitted changes are not in the artifacts. SOURCE_DATE_EPOCH is the commit's time, so that
# two runs on one commit write the same bytes, wherever their work folders are.
# DIR defaults to build-release/dist, the work folder to build-release/work; both are made anew.
# Needs CMake, Ninja, g++, dpkg-dev and file (dpkg-shlibdeps for CPack), the mingw-w64 cross
# compiler, emscripten with Node and npm, and Python 3 with setuptools, wheel and build
# (Debian: cmake ninja-build g++ dpkg-dev file g++-mingw-w64-x86-64 emscripten nodejs npm
# python3-setuptools python3-wheel python3-build).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$repo/build-release/dist
work=$repo/build-release/work
while [ $# -gt 0 ]; do
    case $1 in
    --out) out=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--out DIR] [--work DIR]" >&2; exit 64 ;;
    esac
done
mkdir -p "$out" "$work"
out=$(cd "$out" && pwd)
work=$(cd "$work" && pwd)
python=/usr/bin/python3
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct HEAD)
export TZ=UTC LC_ALL=C
umask 022
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "note: the work tree has uncommitted changes; the artifacts are of the commit only"
fi

start=$SECONDS
step() { echo "== release: $* ($((SECONDS - start)) s)"; }

step "sources of $(git -C "$repo" rev-parse --short HEAD) into $work/src"
rm -rf "$work" "$out"
mkdir -p "$work/src" "$out"
src=$work/src
git -C "$repo" archive --format=tar HEAD | tar -x -C "$src"
version=$(sed -n 's/^project(vintrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "no project(vintrel VERSION ...) in CMakeLists.txt" >&2; exit 1; }
# No path of the work folder in anything compiled or linked: the compilers map it away, and the
# programs are linked with their installed run path at once (CMake's rewriting of the build
# tree's run path at install would leave that path's bytes in the string table).
prefix_map="-ffile-prefix-map=$work/="
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVINTREL_BUILD_TESTS=OFF -DVINTREL_BUILD_BENCH=OFF
    "-DCMAKE_C_FLAGS=$prefix_map" "-DCMAKE_CXX_FLAGS=$prefix_map"
    -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON)

package() { # BUILD_FOLDER CMAKE_OPTION...: configures the commit's sources, runs CPack
    local build=$work/$1
    shift
    cmake -S "$src" -B "$build" "${common[@]}" "$@" >"$build.log" 2>&1 ||
        { cat "$build.log"; return 1; }
    cmake --build "$build" --parallel "$jobs" --target package >>"$build.log" 2>&1 ||
        { cat "$build.log"; return 1; }
    cp "$build"/packages/*.* "$out"/
}

step "Debian packages"
package debian -DVINTREL_DEBIAN_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr

step "the Linux install tree"
package linux -DCPACK_GENERATOR=TGZ

step "the Windows zip (MinGW)"
package windows -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake"

step "the Python sdist, and the wheel built from it"
(cd "$src/python" && "$python" -m build --no-isolation --outdir "$out" . >"$work/python.log" 2>&1) ||
    { cat "$work/python.log"; exit 1; }

step "the npm package"
# emcc runs its JavaScript tools with the system's Node, which finds acorn only through NODE_PATH.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
cmake -S "$src" -B "$work/wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/emscripten.cmake" -Wno-dev >"$work/wasm.log" 2>&1 &&
    cmake --build "$work/wasm" --parallel "$jobs" >>"$work/wasm.log" 2>&1 ||
    { cat "$work/wasm.log"; exit 1; }
(cd "$src/js" && npm pack --pack-destination "$out" --loglevel=error >"$work/npm.log" 2>&1) ||
    { cat "$work/npm.log"; exit 1; }

step "SHA256SUMS"
(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort |
    xargs sha256sum >SHA256SUMS)
(cd "$out" && ls -l --time-style=+ | sed 1d)
step "done: vintrel $version in $out"
