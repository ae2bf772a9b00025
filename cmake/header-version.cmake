# Keeps the version macros of include/vintrel.h in step with the version given to project().
#
# Included by the root CMakeLists.txt, it defines vintrel_check_header_version(). Run as a script
# it checks one header:
#   cmake -DHEADER=include/vintrel.h -DVERSION=1.2.3 -P cmake/header-version.cmake

# Stops the configuration unless `header` defines VINTREL_VERSION_MAJOR, _MINOR, _PATCH and
# _STRING exactly as `version` (MAJOR.MINOR.PATCH) says.
function(vintrel_check_header_version header version)
    if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "version '${version}' is not MAJOR.MINOR.PATCH")
    endif()
    set(expected_MAJOR ${CMAKE_MATCH_1})
    set(expected_MINOR ${CMAKE_MATCH_2})
    set(expected_PATCH ${CMAKE_MATCH_3})
    set(expected_STRING "\"${version}\"")

    file(STRINGS "${header}" lines REGEX "^#define VINTREL_VERSION_[A-Z]+ ")
    set(problems "")
    foreach(part MAJOR MINOR PATCH STRING)
        set(found "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^#define VINTREL_VERSION_${part} +([^ ]+) *$")
                set(found "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        if(NOT found STREQUAL expected_${part})
            if(found STREQUAL "")
                set(found "(missing)")
            endif()
            string(APPEND problems
                "\n  VINTREL_VERSION_${part} is ${found}, expected ${expected_${part}}")
        endif()
    endforeach()
    if(problems)
        message(FATAL_ERROR "${header} does not match the project version ${version}:"
            "${problems}\nUpdate the version macros together with project(VERSION).")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vintrel_check_header_version("${HEADER}" "${VERSION}")
endif()
