#!/usr/bin/env bash
# valgrind memcheck over a representative part of the test suite of an ordinary build: every
# test program once, with the tests that only make sense at full speed (ten million groups,
# memory caps, threads) left out, and so are the allocation-failure tests, whose own operator
# new valgrind replaces. Any invalid access, use of uninitialised memory or leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v valgrind >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    echo "== installing valgrind"
    (export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq valgrind >/dev/null) ||
        true
fi
if ! command -v valgrind >/dev/null 2>&1; then
    echo "valgrind is not installed: memcheck skipped"
    echo "valgrind memcheck: valgrind is not installed" >>"${VINTREL_CI_SKIPS:-/dev/null}"
    exit 0
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"

# Test names left out, as shell patterns.
exclude=${VALGRIND_EXCLUDE:-'*ten_million* *MemoryLimitTest* *ConcurrencyTest* *AllocationFailure* *athological* *enchmark* bench*'}

ctest --test-dir "$build" --show-only=json-v1 >"$build/valgrind-tests.json"
python3 - "$build/valgrind-tests.json" "$(cd "$build" && pwd)" "$exclude" >"$build/valgrind-plan.txt" <<'PY'
# Prints one line per program to run: its working folder, the program and its arguments,
# tab-separated. Only the project's own programs (those in the build folder) are run; gtest
# programs get one filter naming all their tests that are not left out.
import fnmatch, json, os, sys
tests = json.load(open(sys.argv[1]))["tests"]
build, exclude = sys.argv[2], sys.argv[3].split()
gtest, plain = {}, []
for test in tests:
    name, command = test["name"], test.get("command")
    if not command or any(fnmatch.fnmatchcase(name, p) for p in exclude):
        continue
    if not os.path.realpath(command[0]).startswith(build + os.sep):
        continue
    cwd = next((p["value"] for p in test.get("properties", [])
                if p["name"] == "WORKING_DIRECTORY"), build)
    filters = [a for a in command[1:] if a.startswith("--gtest_filter=")]
    if filters:
        gtest.setdefault((cwd, command[0]), []).append(filters[0][len("--gtest_filter="):])
    else:
        plain.append([cwd] + command)
for (cwd, program), names in sorted(gtest.items()):
    print("\t".join([cwd, program, "--gtest_filter=" + ":".join(names)]))
for command in plain:
    print("\t".join(command))
PY

failed=0
ran=0
while IFS=$'\t' read -r -a line; do
    cwd=${line[0]}
    command=("${line[@]:1}")
    ran=$((ran + 1))
    echo "-- valgrind ${command[0]##*/}"
    if ! (cd "$cwd" && valgrind --quiet --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible "${command[@]}") \
        >"$build/valgrind-last.log" 2>&1; then
        cat "$build/valgrind-last.log"
        failed=$((failed + 1))
    fi
done <"$build/valgrind-plan.txt"
echo "valgrind: $((ran - failed)) passed, $failed failed"
echo "valgrind memcheck of the tests matching $exclude: they need full speed, an address-space" \
    "cap or an allocator of their own" >>"${VINTREL_CI_SKIPS:-/dev/null}"
[ "$failed" -eq 0 ]
