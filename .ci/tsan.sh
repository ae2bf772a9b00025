#!/usr/bin/env bash
# The code that runs on threads, built with ThreadSanitizer: the library's concurrency test
# (eight threads converting at once), and the command-line tool's batch on its worker threads,
# through the batch tests (cli.batch) and the tool's unit tests. Only what those need is built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}

flags="-fsanitize=thread -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DVINTREL_BUILD_TESTS=ON -DVINTREL_BUILD_BENCH=OFF \
    -DVINTREL_BUILD_FUZZERS=OFF
cmake --build "$build" --target concurrency-test vintrel_cli vintrel_tool_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
status=0
ctest --test-dir "$build" --output-on-failure -j"${CI_JOBS:-2}" \
    -R '^(robustness\.ConcurrencyTest\.|cli\.batch$|tools\.)' || status=$?
bash .ci/ctest-skips.sh "$build" "ctest under ThreadSanitizer"
exit "$status"
