# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files of the packages are staged under
# CPACK_TEMPORARY_DIRECTORY, before it packs them.
#
# Every staged file and folder is dated SOURCE_DATE_EPOCH, when it is set, so that the packages
# of one commit are the same bytes whenever and wherever they are made.
#
# For the Debian packages, dpkg-shlibdeps is shown libvintrel1 as the tool links to it: the
# staged library through -l, and its shlibs line through the shlibs.local file of the tool's
# package, so that vintrel-tools depends on libvintrel1 as any package built against
# libvintrel-dev would.
cmake_minimum_required(VERSION 3.20)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
    endif()
    find_program(touch_program touch REQUIRED)
    file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
    list(APPEND staged ${CPACK_TEMPORARY_DIRECTORY})
    # -h dates the links themselves; GNU touch, as on the systems the packages are made on.
    execute_process(COMMAND ${touch_program} -h -d @${epoch} ${staged} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not date the staged files for SOURCE_DATE_EPOCH")
    endif()
endif()

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VINTREL_DEB_SHLIBS_LOCAL)
    set(lib_dir "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_VINTREL_DEB_LIB_COMPONENT}")
    string(APPEND lib_dir "${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VINTREL_DEB_LIBDIR}")
    if(NOT IS_DIRECTORY "${lib_dir}")
        message(FATAL_ERROR "the staged library folder ${lib_dir} is missing")
    endif()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${lib_dir}")
    # CPackDeb removes debian/ again once dpkg-shlibdeps has run in a component's folder.
    foreach(component IN LISTS CPACK_VINTREL_DEB_LINKING_COMPONENTS)
        file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/${component}/debian/shlibs.local"
            "${CPACK_VINTREL_DEB_SHLIBS_LOCAL}\n")
    endforeach()
endif()
