# Run by CPack once it has written the packages (CPACK_POST_BUILD_SCRIPTS). When
# SOURCE_DATE_EPOCH is set, each package is written once more from its own contents, so that one
# commit gives the same bytes on any machine, on any file system and for any user:
# - a .tar.gz or .zip archive: its entries sorted by name, dated SOURCE_DATE_EPOCH and owned by
#   root, with no other attributes (CPack lists them in the order the file system lists the
#   folders, and records the owner who ran it);
# - a .deb: its Installed-Size counted as dpkg-gencontrol counts it, each file's size in KiB
#   rounded up and one KiB for every other entry (CPack adds up the sizes the file system gives
#   the folders, 4 KiB each on ext4 and a few bytes on tmpfs), and the package built again by
#   dpkg-deb, which sorts the entries, has root own them and dates them by SOURCE_DATE_EPOCH
#   (cpack-stage.cmake has dated the staged files).
# Needs GNU tar and gzip for a .tar.gz, zip (Info-ZIP) for a .zip, dpkg-deb for a .deb.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")

function(run what)
    execute_process(${ARGN} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status})")
    endif()
endfunction()

function(repack_deb deb)
    find_program(dpkg_deb_program dpkg-deb REQUIRED)
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    run("unpacking ${deb}" COMMAND ${dpkg_deb_program} --raw-extract "${deb}" "${tree}")
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
    set(size 1) # the root folder
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^${tree}/DEBIAN(/|$)")
            continue()
        elseif(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
            math(EXPR size "${size} + 1")
        else()
            file(SIZE "${entry}" bytes)
            math(EXPR size "${size} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control
        "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    file(REMOVE "${deb}")
    run("building ${deb}" COMMAND ${dpkg_deb_program} --root-owner-group -Zxz --threads-max=1
        --build "${tree}" "${deb}" OUTPUT_QUIET)
    file(REMOVE_RECURSE "${tree}")
endfunction()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    if(archive MATCHES "\\.tar\\.gz$")
        set(kind tar)
    elseif(archive MATCHES "\\.zip$")
        set(kind zip)
    elseif(archive MATCHES "\\.deb$")
        repack_deb("${archive}")
        continue()
    else()
        continue()
    endif()
    set(unpacked "${archive}.entries")
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    run("unpacking ${archive}" COMMAND ${CMAKE_COMMAND} -E tar xf "${archive}"
        WORKING_DIRECTORY "${unpacked}")
    # GLOB sorts its results by their bytes.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${unpacked}" "${unpacked}/*")
    list(JOIN entries "\n" listing)
    file(WRITE "${unpacked}.list" "${listing}\n")
    file(REMOVE "${archive}")
    if(kind STREQUAL "tar")
        find_program(tar_program NAMES gtar tar REQUIRED)
        find_program(gzip_program gzip REQUIRED)
        run("writing ${archive}"
            COMMAND ${tar_program} --create --format=gnu --no-recursion "--files-from=${unpacked}.list"
                --owner=0 --group=0 --numeric-owner "--mtime=@${epoch}" --file=-
            COMMAND ${gzip_program} -9n
            WORKING_DIRECTORY "${unpacked}" OUTPUT_FILE "${archive}")
    else()
        find_program(touch_program touch REQUIRED)
        find_program(zip_program zip REQUIRED)
        foreach(entry IN LISTS entries)
            run("dating ${entry}" COMMAND ${touch_program} -h -d "@${epoch}" "${entry}"
                WORKING_DIRECTORY "${unpacked}")
        endforeach()
        # -X: no owners and no extra times; the times of the entries in UTC.
        run("writing ${archive}" COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
            ${zip_program} -X -9 -q -@ "${archive}"
            WORKING_DIRECTORY "${unpacked}" INPUT_FILE "${unpacked}.list")
    endif()
    file(REMOVE_RECURSE "${unpacked}" "${unpacked}.list")
endforeach()
