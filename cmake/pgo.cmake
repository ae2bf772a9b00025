# A profile-guided build of the library (VINTREL_PGO): the converter's sources are compiled once
# more with -fprofile-generate into a training program, which converts the four benchmark
# documents; the profile it leaves is then used to compile the library itself, whose objects are
# then also optimized across source files when the library is linked. The build does it all in
# order: changing a source reruns the training before the library is compiled again.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "VINTREL_PGO needs GCC (the compiler is ${CMAKE_CXX_COMPILER_ID})")
endif()
if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "VINTREL_PGO trains on the build machine and cannot cross-compile")
endif()

set(vintrel_pgo_use_dir ${PROJECT_BINARY_DIR}/CMakeFiles/vintrel_objects.dir)
set(vintrel_pgo_train_dir ${PROJECT_BINARY_DIR}/CMakeFiles/vintrel_pgo_core.dir)
# Made empty by every training run; each object of the library includes it, so that a new
# profile compiles them again.
set(vintrel_pgo_stamp ${PROJECT_BINARY_DIR}/pgo-trained.h)

get_target_property(vintrel_pgo_sources vintrel_objects SOURCES)
add_library(vintrel_pgo_core STATIC ${vintrel_pgo_sources})
target_include_directories(vintrel_pgo_core PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vintrel_pgo_core PRIVATE VINTREL_BUILDING_LIBRARY
    INTERFACE VINTREL_STATIC)
# Optimized across source files when linked, like the library; the objects also hold their own
# machine code, so that the static library of the tests links as ever.
set(vintrel_pgo_lto -flto=auto -ffat-lto-objects)
target_compile_options(vintrel_pgo_core PRIVATE -fprofile-generate -fprofile-update=single
    ${vintrel_pgo_lto})
target_link_options(vintrel_pgo_core INTERFACE -fprofile-generate)

add_executable(vintrel_pgo_train bench/pgo-train.cpp bench/documents.cpp)
target_link_libraries(vintrel_pgo_train PRIVATE vintrel_pgo_core)
target_link_options(vintrel_pgo_train PRIVATE -flto=auto)

# The profile of one training run: old counts are removed first, so that a profile is always
# that of the sources it was made from; each file is then copied to the name the library's own
# objects look for.
add_custom_command(OUTPUT ${vintrel_pgo_stamp}
    COMMAND ${CMAKE_COMMAND} -DSTEP=clean -DTRAIN_DIR=${vintrel_pgo_train_dir}
        -DUSE_DIR=${vintrel_pgo_use_dir} -P ${PROJECT_SOURCE_DIR}/cmake/pgo-profile.cmake
    COMMAND vintrel_pgo_train ${PROJECT_BINARY_DIR}/pgo-documents
    COMMAND ${CMAKE_COMMAND} -DSTEP=copy -DTRAIN_DIR=${vintrel_pgo_train_dir}
        -DUSE_DIR=${vintrel_pgo_use_dir} -P ${PROJECT_SOURCE_DIR}/cmake/pgo-profile.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${vintrel_pgo_stamp}
    DEPENDS vintrel_pgo_train ${PROJECT_SOURCE_DIR}/cmake/pgo-profile.cmake
    COMMENT "Training the profile-guided build on the benchmark documents"
    VERBATIM)
add_custom_target(vintrel_pgo_profile DEPENDS ${vintrel_pgo_stamp})
add_dependencies(vintrel_objects vintrel_pgo_profile)

target_compile_options(vintrel_objects PRIVATE -fprofile-use -fprofile-partial-training
    -Wno-missing-profile -include ${vintrel_pgo_stamp} ${vintrel_pgo_lto})
target_link_options(vintrel PRIVATE -flto=auto -Wno-missing-profile)
# What links the static library is optimized across it the same way.
target_link_options(vintrel_core INTERFACE -flto=auto -Wno-missing-profile)
