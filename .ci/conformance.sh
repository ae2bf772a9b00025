#!/usr/bin/env bash
# Runs the built library of BUILD over the shared conformance cases, found beside the
# repository as ../shared/conformance. Every case must pass; without the folder the step is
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
status=0
"$check" --brief "$build/libvintrel.so" >"$build/conformance.log" 2>&1 || status=$?
cat "$build/conformance.log"
if [ "$status" -ne 0 ] || ! tail -n 1 "$build/conformance.log" | grep -Eq '^[1-9][0-9]* passed, 0 failed$'; then
    echo "conformance cases failed (exit status $status)" >&2
    exit 1
fi
