# A check that cannot run here says so: the line "skipped: check name: reason", which the test's
# SKIP_REGULAR_EXPRESSION makes a skip for CTest (and .ci/ctest-skips.sh lists in CI's summary).
# With CI=true, as CI runs, a check skipped for want of something CI must have fails instead,
# saying what is missing.
#   cmake -DSKIP="check name: reason" -P skip.cmake
if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "in CI this check may not be skipped: ${SKIP}")
endif()
message(STATUS "skipped: ${SKIP}")
