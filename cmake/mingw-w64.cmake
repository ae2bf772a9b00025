# Cross-compiles for 64-bit Windows with the mingw-w64 toolchain:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The tool prefix can be changed with -DVINTREL_MINGW_PREFIX=i686-w64-mingw32 and the like.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT VINTREL_MINGW_PREFIX)
    set(VINTREL_MINGW_PREFIX x86_64-w64-mingw32)
endif()

# Where the compilers come in two thread models, the POSIX one: the win32 one of GCC 12 lacks
# std::thread and std::mutex, which the tests use. Its thread library is linked in statically
# with the rest of the GCC runtime, so that no program needs a DLL beside the system's.
find_program(VINTREL_MINGW_POSIX_CXX ${VINTREL_MINGW_PREFIX}-g++-posix)
if(VINTREL_MINGW_POSIX_CXX)
    set(CMAKE_C_COMPILER ${VINTREL_MINGW_PREFIX}-gcc-posix)
    set(CMAKE_CXX_COMPILER ${VINTREL_MINGW_PREFIX}-g++-posix)
else()
    set(CMAKE_C_COMPILER ${VINTREL_MINGW_PREFIX}-gcc)
    set(CMAKE_CXX_COMPILER ${VINTREL_MINGW_PREFIX}-g++)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_RC_COMPILER ${VINTREL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VINTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
