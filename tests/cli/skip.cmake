# Records a skipped check in the file named by VINTREL_CI_SKIPS, when set.
#   cmake -DSKIP="check name: reason" -P skip.cmake
message(STATUS "skipped: ${SKIP}")
if(DEFINED ENV{VINTREL_CI_SKIPS})
    file(APPEND "$ENV{VINTREL_CI_SKIPS}" "${SKIP}\n")
endif()
