# The profile files of the profile-guided build (cmake/pgo.cmake): STEP=clean removes those of an
# earlier training, STEP=copy gives each file of TRAIN_DIR the name under USE_DIR that the
# library's object of the same source reads.
file(GLOB_RECURSE trained RELATIVE ${TRAIN_DIR} ${TRAIN_DIR}/*.gcda)
if(STEP STREQUAL "clean")
    foreach(file IN LISTS trained)
        file(REMOVE ${TRAIN_DIR}/${file})
    endforeach()
elseif(STEP STREQUAL "copy")
    if(NOT trained)
        message(FATAL_ERROR "the training run left no profile in ${TRAIN_DIR}")
    endif()
    foreach(file IN LISTS trained)
        get_filename_component(dir ${USE_DIR}/${file} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        file(COPY_FILE ${TRAIN_DIR}/${file} ${USE_DIR}/${file})
    endforeach()
endif()
