#!/usr/bin/env bash
# The JavaScript package from a clean clone: Debian's emscripten, Node, npm and Chromium
# installed where missing; the WebAssembly module built by CMake in build-wasm/ (both builds,
# SIMD and scalar, put into js/dist/); the package's development tools installed with npm by
# name (puppeteer-core, which drives the system's Chromium and downloads no browser of its own,
# the two JavaScript converters the benchmark compares with, and TypeScript for the check of
# the types); then the Node tests, the playground page's test in headless Chromium, and a
# short run of the benchmark. The native tool of the README's test build
# (build/vintrel-convert) is what the outputs are held to. The page's screenshot is kept as
# build-wasm/playground.png.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== JavaScript package: WebAssembly build, Node tests, the page in headless Chromium"

bash .ci/packages.sh js

# emcc runs its JavaScript tools with the system's Node, which finds acorn only through NODE_PATH.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
jobs=${CI_JOBS:-$(nproc 2>/dev/null || echo 2)}

echo "== WebAssembly module (build-wasm/)"
cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake -Wno-dev
cmake --build build-wasm -j "$jobs"

echo "== npm packages for the tests and the benchmark"
export PUPPETEER_SKIP_DOWNLOAD=1
(cd js && npm install --no-package-lock --no-audit --no-fund --loglevel=error)

echo "== Node tests and the page in headless Chromium"
export VINTREL_SCREENSHOT="$PWD/build-wasm/playground.png"
(cd js && node --test test/*.test.mjs)
[ -s "$VINTREL_SCREENSHOT" ] && echo "screenshot: $VINTREL_SCREENSHOT"

echo "== benchmark, a short run"
if [ -x build/bench/vintrel-bench ]; then
    (cd js && node bench/bench.mjs --size 2 --runs 1)
else
    echo "js benchmark: build/bench/vintrel-bench not built" >>"${VINTREL_CI_SKIPS:-/dev/null}"
fi
