#!/usr/bin/env bash
# Appends one line "NAME TEST: reason" to $VINTREL_CI_SKIPS for each test that the last
# ctest run in BUILD skipped (a GoogleTest GTEST_SKIP, with its message as the reason, or a
# stand-in test of tests/cli/skip.cmake, with its own). Does
# nothing when the variable is not set. With CI=true, fails when a skip's reason names
# something CI must have (.ci/skips.sh), and prints those skips.
#   bash .ci/ctest-skips.sh BUILD NAME
set -euo pipefail
build=$1
name=$2
log="$build/Testing/Temporary/LastTest.log"
[ -n "${VINTREL_CI_SKIPS:-}" ] && [ -f "$log" ] || exit 0
awk -v name="$name" '
    /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); reason = ""; next }
    want { if ($0 !~ /^\[  SKIPPED \]/) reason = $0; want = 0; next }
    /^-- skipped: / {  # a stand-in test of tests/cli/skip.cmake: "skipped: TEST: reason"
        reason = substr($0, 13)
        if (index(reason, test ": ") == 1) reason = substr(reason, length(test) + 3)
        next
    }
    /: Skipped$/ { want = 1; next }
    /^Skip regular expression found in output/ {
        print name " " test ": " (reason == "" ? "skipped" : reason)
    }' "$log" >"$log.skips"
cat "$log.skips" >>"$VINTREL_CI_SKIPS"
source "$(dirname "$0")/skips.sh"
if [ "${CI:-}" = true ] && grep -Eq "$missing_pattern" "$log.skips"; then
    echo "in CI these tests may not be skipped, for want of what they name:" >&2
    grep -E "$missing_pattern" "$log.skips" >&2
    exit 1
fi
