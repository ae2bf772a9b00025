#!/usr/bin/env bash
# The code that runs on threads, built with ThreadSanitizer: the library's concurrency test
# (eight threads converting at once), the tool's unit tests, and the command-line tool's batch
# on eight worker threads with a report and the progress line, over documents that convert
# and documents that fail (and the shared real-world documents, read where they are, when they
# are beside the clone). Only what those need is built.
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
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
status=0
ctest --test-dir "$build" --output-on-failure -j"${CI_JOBS:-2}" \
    -R '^(robustness\.ConcurrencyTest\.|tools\.)' || status=$?
bash .ci/ctest-skips.sh "$build" "ctest under ThreadSanitizer"

echo "== the tool's batch on eight threads under ThreadSanitizer"
work="$build/batch"
rm -rf "$work"
mkdir -p "$work/in/a" "$work/in/b"
for i in $(seq 1 60); do
    cp examples/sample.rtf "$work/in/a/sample-$i.rtf"
    printf '{\\rtf1 document %d {\\b bold} \\par' "$i" >"$work/in/b/open-$i.rtf"
    printf '{\\rtf1 x}} %d' "$i" >"$work/in/b/close-$i.rtf"
done
inputs=("$work/in")
[ ! -d ../shared/corpus/public ] || inputs+=(../shared/corpus/public)
batch=0
"$build/vintrel-convert" -j 8 --progress --report "$work/report.jsonl" -o "$work/out" \
    "${inputs[@]}" </dev/null 2>"$work/batch.log" || batch=$?
# 1: some documents fail, as they should; 66: ThreadSanitizer found a race.
if [ "$batch" -ne 1 ] || grep -q "ThreadSanitizer" "$work/batch.log" ||
    [ "$(grep -c '"status":"failed"' "$work/report.jsonl")" -lt 120 ]; then
    cat "$work/batch.log"
    echo "the batch under ThreadSanitizer: exit status $batch (expected 1, for the failing documents)" >&2
    status=1
else
    tail -n 1 "$work/batch.log"
fi
exit "$status"
