#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy over the project's own sources (src/, tools/,
# tests/, fuzz/ and bench/ with the headers they include), compiled as a configure of BUILD with
# tests and benchmark on records them in compile_commands.json. Any finding fails. Installs
# clang-tidy when missing.
#   bash .ci/tidy.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}

bash .ci/packages.sh tidy
clang-tidy --version | grep -i version

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVINTREL_BUILD_TESTS=ON -DVINTREL_BUILD_BENCH=ON -DVINTREL_BUILD_FUZZERS=OFF >/dev/null
jobs=${CI_JOBS:-2}
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet "$PWD/(src|tools|tests|fuzz|bench)/" \
    >"$build/clang-tidy.log" 2>&1; then
    grep -E -A3 '(warning|error): ' "$build/clang-tidy.log" | head -n 200
    echo "clang-tidy reports findings (all in $build/clang-tidy.log)" >&2
    exit 1
fi
echo "clang-tidy: no findings"
