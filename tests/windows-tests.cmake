# The test programs cross-built for Windows: GoogleTest is built from its sources with the same
# compiler, and where Wine is installed the tests run under it, in a Wine prefix of their own in
# the build folder, finding vintrel.dll in the build folder.
set(VINTREL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built with the cross compiler for the tests")
if(NOT EXISTS ${VINTREL_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "vintrel: the Windows tests build GoogleTest from its sources; install "
        "Debian's googletest package or set VINTREL_GTEST_SOURCE_DIR, or turn the tests off "
        "with -DVINTREL_BUILD_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VINTREL_GTEST_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(VINTREL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
    if(VINTREL_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
            WINEPREFIX=${PROJECT_BINARY_DIR}/wine WINEDEBUG=-all WINEPATH=${PROJECT_BINARY_DIR}
            ${VINTREL_WINE})
        # The fuzz targets' replays, added beside the tests, run the same way.
        set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR} PARENT_SCOPE)
    endif()
endif()
# The test lists are read when the tests run, so that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
