# Keeps the documentation in step with the header: every result code is named in the README,
# the man page and the tool's messages, and the man page carries the project version. With
# GROFF set, the man page must also format without a warning.
#   cmake -DSOURCE_DIR= -DVERSION= [-DGROFF=groff] -P check-docs.cmake
cmake_minimum_required(VERSION 3.20)

file(READ ${SOURCE_DIR}/include/vintrel.h header)
string(REGEX MATCHALL "Result[A-Za-z]+ = [0-9]+" codes "${header}")
set(documents README.md docs/vintrel-convert.1 tools/vintrel-convert.cpp)
set(problems "")
foreach(document IN LISTS documents)
    file(READ ${SOURCE_DIR}/${document} text)
    foreach(code IN LISTS codes)
        string(REGEX REPLACE " = .*" "" name "${code}")
        string(FIND "${text}" "${name}" at)
        if(at EQUAL -1)
            string(APPEND problems "\n  ${document} does not name ${name}")
        endif()
    endforeach()
endforeach()

file(STRINGS ${SOURCE_DIR}/docs/vintrel-convert.1 title REGEX "^\\.TH ")
if(NOT title MATCHES "\"vintrel ${VERSION}\"")
    string(APPEND problems
        "\n  the man page's title line does not say vintrel ${VERSION}: ${title}")
endif()

if(GROFF)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${SOURCE_DIR}/docs/vintrel-convert.1
        ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        string(APPEND problems "\n  groff reports on the man page:\n${warnings}")
    endif()
endif()

if(problems)
    message(FATAL_ERROR "the documentation is out of step:${problems}")
endif()
