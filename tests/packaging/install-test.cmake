# Installs the built project into a scratch prefix, checks the installed layout and runs the
# installed tool on a sample. It leaves the prefix and the reference markup of the sample behind
# for the host programs of find-package-test.cmake and pkg-config-test.cmake.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DOBJDUMP= -DVERSION= -DSOVERSION= -DLIBDIR= -DBINDIR=
#         -DINCLUDEDIR= -DMANDIR= -DDOCDIR= -DREFERENCE_TOOL= -DSAMPLE= -P install-test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_or_fail("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout: the header, the library with its SONAME links, the tool with its man page, the
# markup reference and the license, the CMake package and the pkg-config file.
set(lib ${prefix}/${LIBDIR})
foreach(path
        ${INCLUDEDIR}/vintrel.h
        ${LIBDIR}/libvintrel.so.${VERSION}
        ${BINDIR}/vintrel-convert
        ${MANDIR}/man1/vintrel-convert.1
        ${DOCDIR}/markup.md
        ${DOCDIR}/LICENSE
        ${LIBDIR}/cmake/vintrel/vintrelConfig.cmake
        ${LIBDIR}/cmake/vintrel/vintrelConfigVersion.cmake
        ${LIBDIR}/cmake/vintrel/vintrelTargets.cmake
        ${LIBDIR}/pkgconfig/vintrel.pc)
    if(NOT EXISTS ${prefix}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
foreach(link target IN ZIP_LISTS
        "libvintrel.so.${SOVERSION};libvintrel.so"
        "libvintrel.so.${VERSION};libvintrel.so.${SOVERSION}")
    if(NOT IS_SYMLINK ${lib}/${link})
        message(FATAL_ERROR "${LIBDIR}/${link} is not a symbolic link")
    endif()
    file(READ_SYMLINK ${lib}/${link} points)
    if(NOT points STREQUAL target)
        message(FATAL_ERROR "${LIBDIR}/${link} points to ${points}, not ${target}")
    endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${lib}/libvintrel.so.${VERSION} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +libvintrel\\.so\\.${SOVERSION}\n")
    message(FATAL_ERROR "libvintrel.so.${VERSION} lacks the SONAME libvintrel.so.${SOVERSION}")
endif()

# What every host below must write for the sample: the output of the tool in the build tree.
set(reference ${WORK_DIR}/reference.txt)
run_or_fail("the build tree's tool" ${REFERENCE_TOOL} ${SAMPLE} ${reference})
file(READ ${reference} markup)
if(NOT markup MATCHES "\\{~T:Open\\}")
    message(FATAL_ERROR "the sample's markup has no table: ${markup}")
endif()

# The installed tool finds the installed library through its relative run path.
set(tool ${prefix}/${BINDIR}/vintrel-convert)
execute_process(COMMAND ${OBJDUMP} -p ${tool} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "R(UN)?PATH +\\$ORIGIN/")
    message(FATAL_ERROR "the installed tool has no run path relative to itself")
endif()
run_or_fail("the installed tool" ${tool} ${SAMPLE} ${WORK_DIR}/tool.txt)
expect_same_file("the installed tool" ${reference} ${WORK_DIR}/tool.txt)
execute_process(COMMAND ${tool} --version OUTPUT_VARIABLE shown)
if(NOT shown STREQUAL "vintrel-convert ${VERSION}\n")
    message(FATAL_ERROR "the installed tool reports '${shown}'")
endif()

message(STATUS "installed into ${prefix}")
