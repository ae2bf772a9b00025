# Cross build to WebAssembly with the emscripten of the system (Debian's package "emscripten"):
#   cmake -S . -B build-wasm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
# Only the library is built, as the module of the npm package in js/ (see js/CMakeLists.txt).
# emcc runs its JavaScript tools with the system's Node, which finds their modules (acorn) only
# through NODE_PATH; every compile and link is started with it set.
find_path(VINTREL_EMSCRIPTEN_ROOT emcc.py
    HINTS $ENV{EMSCRIPTEN} /usr/share/emscripten /usr/lib/emscripten
    DOC "the folder of emcc.py")
if(NOT VINTREL_EMSCRIPTEN_ROOT)
    message(FATAL_ERROR "emscripten not found: apt-get install emscripten, or set EMSCRIPTEN")
endif()
if(NOT DEFINED VINTREL_NODE_PATH)
    set(VINTREL_NODE_PATH "$ENV{NODE_PATH}")
    if(NOT VINTREL_NODE_PATH)
        set(VINTREL_NODE_PATH /usr/share/nodejs)
    endif()
endif()
set(ENV{NODE_PATH} "${VINTREL_NODE_PATH}")
include(${VINTREL_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${VINTREL_NODE_PATH})
    set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${VINTREL_NODE_PATH})
endforeach()
set(VINTREL_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(VINTREL_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(VINTREL_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(VINTREL_INSTALL OFF CACHE BOOL "" FORCE)
