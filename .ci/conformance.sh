#!/usr/bin/env bash
# Runs the built library of BUILD over the shared conformance cases, found beside the
# repository as ../shared/conformance: the byte form (vintrel) over cases.tsv, then the UTF-8
# form (vintrel_utf8) over cases-utf8.tsv. Every case must pass; without the folder the step is
# skipped and says so (with CI=true it fails).
#   bash .ci/conformance.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
check=../shared/conformance/check

if [ ! -x "$check" ]; then
    if [ "${CI:-}" = true ]; then
        echo "in CI the conformance cases may not be skipped: no $check beside the repository" >&2
        exit 1
    fi
    echo "conformance cases: no $check beside the repository" >>"${VINTREL_CI_SKIPS:-/dev/null}"
    echo "no $check: conformance cases skipped"
    exit 0
fi
# run_cases LOG [OPTIONS...]: one list of cases; fails unless every case passed.
run_cases() {
    local log=$1 status=0
    shift
    "$check" --brief "$@" "$build/libvintrel.so" >"$log" 2>&1 || status=$?
    cat "$log"
    if [ "$status" -ne 0 ] || ! tail -n 1 "$log" | grep -Eq '^[1-9][0-9]* passed, 0 failed$'; then
        echo "conformance cases failed (exit status $status): $log" >&2
        exit 1
    fi
}
run_cases "$build/conformance-utf8.log" --cases ../shared/conformance/cases-utf8.tsv --function vintrel_utf8
run_cases "$build/conformance.log"
