# Builds the example host program with the source tree added through add_subdirectory, in a
# Debug build, and runs it on a sample: the alias target vintrel::vintrel must work without an
# install, and a build type other than the main one must still export the one symbol.
#   cmake -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DC_COMPILER= -DCXX_COMPILER= -DNM=
#         -DREFERENCE_TOOL= -DSAMPLE= -P subdirectory-test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
run_or_fail("configuring the host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/c -B ${build}
    -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DVINTREL_SOURCE_DIR=${SOURCE_DIR}
    -DVINTREL_BUILD_TOOLS=OFF)
run_or_fail("building the host" ${CMAKE_COMMAND} --build ${build})

set(reference ${WORK_DIR}/reference.txt)
run_or_fail("the build tree's tool" ${REFERENCE_TOOL} ${SAMPLE} ${reference})
run_or_fail("the host" ${build}/convert ${SAMPLE} ${WORK_DIR}/host.txt)
expect_same_file("the add_subdirectory host" ${reference} ${WORK_DIR}/host.txt)

run_or_fail("the export check of the Debug library" ${CMAKE_COMMAND}
    -DLIBRARY=${build}/vintrel/libvintrel.so -DBASELINE=${SOURCE_DIR}/abi/vintrel.symbols
    -DNM=${NM} -P ${CMAKE_CURRENT_LIST_DIR}/check-exports.cmake)
