#!/usr/bin/env bash
# Appends one line "NAME TEST: reason" to $VINTREL_CI_SKIPS for each test that the last
# ctest run in BUILD skipped (a GoogleTest GTEST_SKIP, with its message as the reason). Does
# nothing when the variable is not set.
#   bash .ci/ctest-skips.sh BUILD NAME
set -euo pipefail
build=$1
name=$2
log="$build/Testing/Temporary/LastTest.log"
[ -n "${VINTREL_CI_SKIPS:-}" ] && [ -f "$log" ] || exit 0
awk -v name="$name" '
    /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); reason = ""; next }
    want { if ($0 !~ /^\[  SKIPPED \]/) reason = $0; want = 0; next }
    /: Skipped$/ { want = 1; next }
    /^Skip regular expression found in output/ {
        print name " " test ": " (reason == "" ? "skipped" : reason)
    }' "$log" >>"$VINTREL_CI_SKIPS"
