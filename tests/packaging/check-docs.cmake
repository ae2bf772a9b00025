# Keeps the documentation in step with the code: every result code is named in the README, the
# man page and docs/result-codes.tsv (the table the tool's messages are generated from), the
# table's codes are the header's, and the man page gives each code the table's meaning; the man page carries the project version and the changelog
# has its entry; CI runs the README's test command as the README gives it, and that command
# turns on every part of the test suite; the README names the packages CI installs for it. With GROFF set, the man page must also format without a
# warning.
#   cmake -DSOURCE_DIR= -DVERSION= [-DGROFF=groff] -P check-docs.cmake
cmake_minimum_required(VERSION 3.20)

file(READ ${SOURCE_DIR}/include/vintrel.h header)
string(REGEX MATCHALL "Result[A-Za-z]+ = [0-9]+" codes "${header}")
set(documents README.md docs/vintrel-convert.1 docs/result-codes.tsv)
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

# Each code of the table: its value in the header, and in the man page an entry ".B n Name"
# whose text starts with the table's meaning (a backslash written as roff's \e).
include(${SOURCE_DIR}/cmake/result-codes.cmake)
vintrel_result_codes(${SOURCE_DIR}/docs/result-codes.tsv tableCodes tableNames tableMeanings)
file(READ ${SOURCE_DIR}/docs/vintrel-convert.1 manPage)
foreach(code name meaning IN ZIP_LISTS tableCodes tableNames tableMeanings)
    if(NOT "${header}" MATCHES "[^A-Za-z]${name} = ${code}[^0-9]")
        string(APPEND problems "\n  docs/result-codes.tsv gives ${name} as ${code}, not as the header does")
    endif()
    if(code EQUAL 0)
        continue()
    endif()
    string(REPLACE "\\" "\\e" roffMeaning "${meaning}")
    string(FIND "${manPage}" ".B ${code} ${name}\n${roffMeaning}" at)
    if(at EQUAL -1)
        string(APPEND problems "\n  docs/vintrel-convert.1 does not give ${code} ${name} the "
            "meaning of docs/result-codes.tsv: ${meaning}")
    endif()
endforeach()

file(STRINGS ${SOURCE_DIR}/docs/vintrel-convert.1 title REGEX "^\\.TH ")
if(NOT title MATCHES "\"vintrel ${VERSION}\"")
    string(APPEND problems
        "\n  the man page's title line does not say vintrel ${VERSION}: ${title}")
endif()

file(STRINGS ${SOURCE_DIR}/CHANGELOG.md entry REGEX "^## \\[${VERSION}\\] - [0-9]+-[0-9]+-[0-9]+$")
if(NOT entry)
    string(APPEND problems "\n  CHANGELOG.md has no entry \"## [${VERSION}] - date\"")
endif()

# The test command is the README line that configures build/ and ends in ctest.
file(STRINGS ${SOURCE_DIR}/README.md testCommand REGEX "^cmake -S \\. -B build .* && ctest ")
file(READ ${SOURCE_DIR}/.ci/run ci)
list(LENGTH testCommand count)
if(NOT count EQUAL 1)
    string(APPEND problems "\n  README.md gives ${count} test commands, not one")
else()
    # The quick start's other command turns tests and benchmark off in the same build folder,
    # and the cache keeps them off unless this one turns them on again.
    foreach(option VINTREL_BUILD_TESTS VINTREL_BUILD_BENCH)
        if(NOT testCommand MATCHES " -D${option}=ON ")
            string(APPEND problems "\n  the README's test command does not set -D${option}=ON")
        endif()
    endforeach()
    string(FIND "${ci}" "\n${testCommand}\n" at)
    if(at EQUAL -1)
        string(APPEND problems "\n  .ci/run does not run the README's test command ${testCommand}")
    endif()
endif()

# The packages that the line before the test command names are those that .ci/packages.sh
# installs for it (its group "tests"), in the same order.
file(READ ${SOURCE_DIR}/.ci/packages.sh packagesScript)
string(REGEX MATCH "group\\[tests\\]=\"([^\"]*)\"" found "${packagesScript}")
string(REGEX REPLACE "[ \t\n]+" " " ciPackages "${CMAKE_MATCH_1}")
string(STRIP "${ciPackages}" ciPackages)
file(STRINGS ${SOURCE_DIR}/README.md readmePackages REGEX "^`apt-get install -y cmake .*`$")
string(REGEX REPLACE "^`apt-get install -y (.*)`$" "\\1" readmePackages "${readmePackages}")
if(ciPackages STREQUAL "" OR NOT readmePackages STREQUAL ciPackages)
    string(APPEND problems "\n  the README's packages for the test command, '${readmePackages}',"
        " are not those .ci/packages.sh installs for it, '${ciPackages}'")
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
