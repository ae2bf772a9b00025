# The configure-time guard of the header's version macros: a header that agrees with the
# project version passes, and each kind of disagreement stops the configuration.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P header-version-test.cmake
cmake_minimum_required(VERSION 3.20)
set(guard ${SOURCE_DIR}/cmake/header-version.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

# Each row: a name, the four macro values (MAJOR MINOR PATCH STRING), whether 2.5.10 passes.
set(rows
    "agrees|2|5|10|\"2.5.10\"|pass"
    "minor behind|2|4|10|\"2.5.10\"|fail"
    "string behind|2|5|10|\"2.5.9\"|fail"
    "string unquoted|2|5|10|2.5.10|fail"
    "patch missing|2|5||\"2.5.10\"|fail")
foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 major)
    list(GET fields 2 minor)
    list(GET fields 3 patch)
    list(GET fields 4 text)
    list(GET fields 5 outcome)
    set(header ${WORK_DIR}/version.h)
    file(WRITE ${header} "#ifndef V_H\n#define V_H\n#define VINTREL_VERSION_MAJOR ${major}\n"
        "#define VINTREL_VERSION_MINOR ${minor}\n")
    if(NOT patch STREQUAL "")
        file(APPEND ${header} "#define VINTREL_VERSION_PATCH ${patch}\n")
    endif()
    file(APPEND ${header} "#define VINTREL_VERSION_STRING ${text}\n#endif\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DVERSION=2.5.10 -P ${guard}
        OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
    if(outcome STREQUAL "pass" AND NOT status EQUAL 0)
        message(FATAL_ERROR "${name}: the guard rejected a matching header:\n${err}")
    elseif(outcome STREQUAL "fail" AND status EQUAL 0)
        message(FATAL_ERROR "${name}: the guard accepted a header that disagrees")
    endif()
endforeach()
