#!/usr/bin/env bash
# valgrind memcheck over a representative part of the test suite of an ordinary build: every
# test program once, with the tests that only make sense at full speed (ten million groups,
# memory caps, threads) left out, and so are the allocation-failure tests, whose own operator
# new valgrind replaces. Any invalid access, use of uninitialised memory or leak fails. The
# programs run CI_JOBS at a time (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

command -v valgrind >/dev/null 2>&1 || bash .ci/packages.sh valgrind || true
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

# The programs run CI_JOBS at a time (default 2), each with a log of its own, printed when it
# fails.
jobs=${CI_JOBS:-2}
failed=0
ran=0
outstanding=0
declare -A logs names
finish_one() {
    local pid status=0
    wait -n -p pid || status=$?
    outstanding=$((outstanding - 1))
    [ "$status" -ne 0 ] || return 0
    echo "-- valgrind ${names[$pid]} failed:"
    cat "${logs[$pid]}"
    failed=$((failed + 1))
}
while IFS=$'\t' read -r -a line; do
    cwd=${line[0]}
    command=("${line[@]:1}")
    ran=$((ran + 1))
    [ "$outstanding" -lt "$jobs" ] || finish_one
    echo "-- valgrind ${command[0]##*/}"
    log="$build/valgrind-$ran.log"
    (cd "$cwd" && valgrind --quiet --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible "${command[@]}") >"$log" 2>&1 </dev/null &
    logs[$!]=$log
    names[$!]=${command[0]##*/}
    outstanding=$((outstanding + 1))
done <"$build/valgrind-plan.txt"
while [ "$outstanding" -gt 0 ]; do finish_one; done
echo "valgrind: $((ran - failed)) passed, $failed failed"
echo "valgrind memcheck of the tests matching $exclude: they need full speed, an address-space" \
    "cap or an allocator of their own" >>"${VINTREL_CI_SKIPS:-/dev/null}"
[ "$failed" -eq 0 ]
