# Builds the example host program against the installed prefix through find_package and runs it
# on the sample; checks that the package of the prefix was taken and that it refuses a request
# for the next major version. Needs the prefix that install-test.cmake leaves.
#   cmake -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DC_COMPILER= -DVERSION= -DSOVERSION= -DLIBDIR=
#         -DSAMPLE= -P find-package-test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)

set(prefix ${WORK_DIR}/prefix)
set(lib ${prefix}/${LIBDIR})
set(reference ${WORK_DIR}/reference.txt)
set(example ${SOURCE_DIR}/examples/c)

set(consumer ${WORK_DIR}/find-package)
file(REMOVE_RECURSE ${consumer} ${WORK_DIR}/next-major)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" majorMinor ${VERSION})
run_or_fail("configuring the find_package host" ${CMAKE_COMMAND} -S ${example} -B ${consumer}
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DVINTREL_REQUIRED_VERSION=${majorMinor})
file(STRINGS ${consumer}/CMakeCache.txt found REGEX "^vintrel_DIR:")
if(NOT found STREQUAL "vintrel_DIR:PATH=${lib}/cmake/vintrel")
    message(FATAL_ERROR "find_package took the wrong package: ${found}")
endif()
run_or_fail("building the find_package host" ${CMAKE_COMMAND} --build ${consumer})
run_or_fail("the find_package host" ${consumer}/convert ${SAMPLE} ${WORK_DIR}/find-package.txt)
expect_same_file("the find_package host" ${reference} ${WORK_DIR}/find-package.txt)

math(EXPR nextMajor "${SOVERSION} + 1")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${example} -B ${WORK_DIR}/next-major -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DVINTREL_REQUIRED_VERSION=${nextMajor}.0
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "version: ${VERSION}")
    message(FATAL_ERROR "find_package(vintrel ${nextMajor}.0) accepted version ${VERSION}:"
        "\n${out}\n${err}")
endif()

