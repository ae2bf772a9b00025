# A check that cannot run here says so: the line "skipped: check name: reason", which the test's
# SKIP_REGULAR_EXPRESSION makes a skip for CTest (and .ci/ctest-skips.sh lists in CI's summary).
# With CI=true, as CI runs, a check skipped for want of something CI must have fails instead,
# saying what is missing.
#   cmake -DSKIP="check name: reason" -P skip.cmake
if("$ENV{CI}" STREQUAL "true")
    # Worded so that the test's SKIP_REGULAR_EXPRESSION does not take it for a skip.
    message(FATAL_ERROR "in CI this check must run, and cannot here: ${SKIP}")
endif()
message(STATUS "skipped: ${SKIP}")
