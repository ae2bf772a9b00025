# Builds the example host program against the installed prefix with the flags that pkg-config
# gives, as the README's one-line build does, and runs it on the sample. Needs the prefix that
# install-test.cmake leaves.
#   cmake -DSOURCE_DIR= -DWORK_DIR= -DC_COMPILER= -DPKG_CONFIG= -DVERSION= -DLIBDIR= -DSAMPLE=
#         -P pkg-config-test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)

set(prefix ${WORK_DIR}/prefix)
set(lib ${prefix}/${LIBDIR})
set(reference ${WORK_DIR}/reference.txt)
set(example ${SOURCE_DIR}/examples/c)

# pkg-config looks at the prefix only.
set(pkgEnv ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${lib}/pkgconfig PKG_CONFIG_PATH=)
execute_process(COMMAND ${pkgEnv} ${PKG_CONFIG} --modversion vintrel
    OUTPUT_VARIABLE modversion OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version '${modversion}', not ${VERSION}")
endif()
execute_process(COMMAND ${pkgEnv} ${PKG_CONFIG} --cflags --libs vintrel
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs vintrel failed")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
set(host ${WORK_DIR}/pkg-config/convert)
run_or_fail("building the pkg-config host" ${C_COMPILER} -std=c99 -Wall -Werror
    ${example}/convert.c ${flags} -o ${host})
run_or_fail("the pkg-config host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib}
    ${host} ${SAMPLE} ${WORK_DIR}/pkg-config.txt)
expect_same_file("the pkg-config host" ${reference} ${WORK_DIR}/pkg-config.txt)

# The same host with the library's directory as its run path, as the README suggests, runs
# without LD_LIBRARY_PATH.
execute_process(COMMAND ${pkgEnv} ${PKG_CONFIG} --variable=libdir vintrel
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${libdir}")
    message(FATAL_ERROR "pkg-config --variable=libdir vintrel gives '${libdir}'")
endif()
set(rpathHost ${WORK_DIR}/pkg-config/convert-rpath)
run_or_fail("building the pkg-config host with a run path" ${C_COMPILER} -std=c99 -Wall -Werror
    ${example}/convert.c ${flags} -Wl,-rpath,${libdir} -o ${rpathHost})
run_or_fail("the pkg-config host with a run path" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    ${rpathHost} ${SAMPLE} ${WORK_DIR}/pkg-config-rpath.txt)
expect_same_file("the pkg-config host with a run path" ${reference}
    ${WORK_DIR}/pkg-config-rpath.txt)

# Like the CMake package, the pkg-config file follows the prefix when it is moved.
set(moved ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${moved})
file(COPY ${prefix}/ DESTINATION ${moved})
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${moved}/${LIBDIR}/pkgconfig
    ${PKG_CONFIG} --cflags vintrel OUTPUT_VARIABLE movedFlags OUTPUT_STRIP_TRAILING_WHITESPACE)
string(FIND "${movedFlags}" "-I${moved}/" at)
if(NOT at EQUAL 0)
    message(FATAL_ERROR "after a move pkg-config still points elsewhere: ${movedFlags}")
endif()
message(STATUS "the pkg-config host wrote the reference markup")
