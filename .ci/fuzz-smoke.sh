#!/usr/bin/env bash
# A short fuzzing run where clang with libFuzzer is available: every fuzz target replays the
# regression inputs and the seeds, then the three main ones fuzz side by side for FUZZ_SECONDS
# (default 60) each. The shared real-world documents and test inputs are further seeds when
# they are there, read where they are.
# Any finding fails; its input is left in the build folder under artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

fuzzer_available() {
    command -v clang++ >/dev/null 2>&1 &&
        echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}
fuzzer_available || bash .ci/packages.sh fuzz || true
if ! fuzzer_available; then
    echo "clang with libFuzzer is not available: fuzz smoke skipped"
    echo "fuzz smoke: clang with libFuzzer is not available" >>"${VINTREL_CI_SKIPS:-/dev/null}"
    exit 0
fi
extra=()
for shared in ../shared/corpus/public ../shared/conformance/cases; do
    if [ -d "$shared" ]; then
        extra+=("$(cd "$shared" && pwd)")
    else
        echo "fuzz smoke seeds: no $shared beside the repository" >>"${VINTREL_CI_SKIPS:-/dev/null}"
    fi
done
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVINTREL_BUILD_FUZZERS=ON -DVINTREL_BUILD_TESTS=OFF -DVINTREL_BUILD_BENCH=OFF \
    -DVINTREL_BUILD_TOOLS=OFF -DVINTREL_FUZZ_EXTRA_SEEDS="$(IFS=';'; echo "${extra[*]-}")"
fuzzers=(convert-fuzzer file-fuzzer differential-fuzzer)
cmake --build "$build" --target "${fuzzers[@]}" convert-fuzzer-portable
"$build/fuzz/convert-fuzzer-portable" -runs=0 fuzz/regressions fuzz/corpus \
    >"$build/convert-fuzzer-portable-replay.log" 2>&1 ||
    { cat "$build/convert-fuzzer-portable-replay.log"; exit 1; }

# New inputs go to a scratch corpus in the build folder; the seed folders are only read.
seeds=(fuzz/corpus ${extra[@]+"${extra[@]}"})
mkdir -p "$build/artifacts"
pids=()
for fuzzer in "${fuzzers[@]}"; do
    "$build/fuzz/$fuzzer" -runs=0 fuzz/regressions fuzz/corpus >"$build/$fuzzer-replay.log" 2>&1 ||
        { cat "$build/$fuzzer-replay.log"; exit 1; }
    mkdir -p "$build/corpus-$fuzzer"
    "$build/fuzz/$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/rtf.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
        "$build/corpus-$fuzzer" "${seeds[@]}" >"$build/$fuzzer.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    fuzzer=${fuzzers[$i]}
    if wait "${pids[$i]}"; then
        echo "$fuzzer: $(grep -E '^stat::number_of_executed_units' "$build/$fuzzer.log" | awk '{print $2}') runs, no finding"
    else
        status=1
        echo "$fuzzer found a fault:"
        tail -n 60 "$build/$fuzzer.log"
    fi
done
exit "$status"
