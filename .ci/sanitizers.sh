#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer: any invalid
# access, leak or undefined behaviour stops the test that causes it, and a warning of the build
# fails as well. The tests it skips are listed in $VINTREL_CI_SKIPS. The byte scans are built
# without their AVX2 loops here, so that the SSE2 loops that processors without AVX2 run go
# through the whole suite, the differential test included, and the bit counts of
# src/bit-count.h with their portable loops instead of the compiler's instructions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -DVINTREL_NO_AVX2 -DVINTREL_PORTABLE_BITS"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVINTREL_BUILD_TESTS=ON -DVINTREL_BUILD_BENCH=OFF -DVINTREL_BUILD_FUZZERS=OFF
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The instrumented build sees code the ordinary one leaves out; it must not warn either.
cmake --build "$build" 2>&1 | tee "$build/build.log"
if grep -q "warning:" "$build/build.log"; then
    echo "the sanitizer build warns:" >&2
    grep -A3 "warning:" "$build/build.log" >&2
    exit 1
fi
status=0
ctest --test-dir "$build" --output-on-failure -j"${CI_JOBS:-2}" || status=$?
bash .ci/ctest-skips.sh "$build" "ctest under AddressSanitizer and UBSan"
exit "$status"
