# Helpers shared by the packaging test scripts, which run as cmake -P.
cmake_minimum_required(VERSION 3.20)

# Runs a command, stops the test with its output when it fails.
function(run_or_fail what)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${what} failed (${status}): ${command}\n${out}\n${err}")
    endif()
endfunction()

# Stops the test unless the two files hold the same bytes.
function(expect_same_file what expected actual)
    if(NOT EXISTS "${actual}")
        message(FATAL_ERROR "${what}: ${actual} was not written")
    endif()
    file(SHA256 "${expected}" expectedHash)
    file(SHA256 "${actual}" actualHash)
    if(NOT expectedHash STREQUAL actualHash)
        message(FATAL_ERROR "${what}: ${actual} differs from ${expected}")
    endif()
endfunction()
