# A check that configuring leaves out says so: in the configure output, and as one line
# "check: reason" appended to the file named by the environment variable VINTREL_CI_SKIPS, where
# CI collects what it skipped.
function(vintrel_skipped check reason)
    message(STATUS "${check} skipped: ${reason}")
    if(NOT "$ENV{VINTREL_CI_SKIPS}" STREQUAL "")
        file(APPEND "$ENV{VINTREL_CI_SKIPS}" "${check}: ${reason}\n")
    endif()
endfunction()
