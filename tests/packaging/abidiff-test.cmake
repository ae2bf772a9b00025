# Compares the ABI of the library, as abidw reads it from a build with debug information, with
# the stored baseline of the 1.x series. Any difference fails: a change that is compatible still
# needs the baseline updated on purpose (cmake --build build --target vintrel_abi_baseline).
#   cmake -DABIDW= -DABIDIFF= -DLIBRARY= -DBASELINE= -DCURRENT= -P abidiff-test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/abidw-options.cmake)
run_or_fail("abidw" ${ABIDW} ${vintrel_abidw_options} --out-file ${CURRENT} ${LIBRARY})
execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${CURRENT}
    OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "abidiff ${BASELINE} ${CURRENT} exited with ${status}:\n${report}${errors}")
endif()
message(STATUS "the ABI matches ${BASELINE}")
