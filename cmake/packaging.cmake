# The release packages, made by CPack from the install rules of the three components (lib, dev,
# tools):
#   cmake --build BUILD --target package
# writes into BUILD, as CPACK_GENERATOR says (its default follows the build):
#   TGZ  vintrel-VERSION-linux-x86_64.tar.gz: the install tree, relocatable as a whole;
#   ZIP  vintrel-VERSION-windows-x86_64.zip: the same from a Windows build (cmake/mingw-w64.cmake);
#   DEB  libvintrel1, libvintrel-dev and vintrel-tools, from a build configured with
#        -DVINTREL_DEBIAN_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr.
# packaging/release.sh makes them all, with the Python and npm packages, from one commit. With
# SOURCE_DATE_EPOCH set (release.sh sets it to the commit's time), every entry of the packages
# is dated then, the Debian changelog carries that date, and the archives list their entries in
# sorted order, owned by root (packaging/cpack-stage.cmake and cpack-repack.cmake).
include_guard(GLOBAL)

set(vintrel_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" vintrel_platform)
string(REPLACE "amd64" "x86_64" vintrel_platform "${vintrel_platform}")

if(NOT DEFINED CPACK_GENERATOR)
    if(VINTREL_DEBIAN_LAYOUT)
        set(CPACK_GENERATOR DEB)
    elseif(WIN32)
        set(CPACK_GENERATOR ZIP)
    else()
        set(CPACK_GENERATOR TGZ)
    endif()
endif()

set(CPACK_PACKAGE_NAME vintrel)
set(CPACK_PACKAGE_VENDOR "the vintrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME vintrel-${PROJECT_VERSION}-${vintrel_platform})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "") # the source goes out as the commit itself and the Python sdist
# Run by CPack: with the staged files (their dates, and what dpkg-shlibdeps is shown), and with
# the finished archives (their order, dates and owners).
set(CPACK_PRE_BUILD_SCRIPTS ${vintrel_packaging_dir}/cpack-stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${vintrel_packaging_dir}/cpack-repack.cmake)

# The archives (TGZ, ZIP) hold the whole install tree under one folder,
# vintrel-VERSION-PLATFORM/, with every component in it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# Debian -----------------------------------------------------------------------------------------
# The split of a Debian library: libvintrel1 holds the shared library under its SONAME, with the
# shlibs and symbols files and the ldconfig trigger; libvintrel-dev the header, the libvintrel.so
# link, the CMake package, the pkg-config file and the markup reference; vintrel-tools the tool
# and its man page. dpkg-shlibdeps works out what each needs of the system's libraries, and of
# libvintrel1 from its shlibs line (packaging/cpack-stage.cmake).
set(VINTREL_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the packages")
set(VINTREL_DEBIAN_MAINTAINER "the vintrel developers <maintainers@vintrel.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages, and the author of their changelog entry")
set(vintrel_deb_lib libvintrel${PROJECT_VERSION_MAJOR})
set(vintrel_deb_version ${PROJECT_VERSION}-${VINTREL_DEBIAN_REVISION})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VINTREL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VINTREL_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE vintrel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(vintrel_deb_about
    "vintrel converts a Rich Text Format (RTF) document into a compact tag markup.\n"
    "It reads the document once, follows its groups, fonts, colors, character and\n"
    "paragraph formatting and tables, and writes the document's text with tags\n"
    "wherever the formatting changes and wherever a table stands.\n")
string(CONCAT CPACK_DEBIAN_LIB_DESCRIPTION "RTF to tag markup converter - shared library\n"
    ${vintrel_deb_about} "\n"
    "This package holds the shared library, which exports the one C function\n"
    "vintrel.")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION "RTF to tag markup converter - development files\n"
    ${vintrel_deb_about} "\n"
    "This package holds the C header, the CMake package and the pkg-config file\n"
    "to build programs with the library, and the reference of the markup.")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION "RTF to tag markup converter - command-line tool\n"
    ${vintrel_deb_about} "\n"
    "This package holds vintrel-convert, which converts one document, or many\n"
    "documents and whole folders of them on several threads.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${vintrel_deb_lib})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvintrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${vintrel_deb_lib} (= ${vintrel_deb_version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vintrel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION text)

if(VINTREL_DEBIAN_LAYOUT)
    # The control files of libvintrel1: shlibs and symbols, from abi/vintrel.symbols (the one
    # list of the names the 1.x series exports, each there since MAJOR.0.0), and the trigger
    # that refreshes the loader's cache.
    set(vintrel_deb_control ${PROJECT_BINARY_DIR}/debian-control)
    set(vintrel_deb_since ${PROJECT_VERSION_MAJOR}.0.0)
    file(STRINGS ${PROJECT_SOURCE_DIR}/abi/vintrel.symbols vintrel_symbols REGEX "^[^#]")
    set(vintrel_symbol_lines "")
    foreach(symbol IN LISTS vintrel_symbols)
        string(APPEND vintrel_symbol_lines " ${symbol}@Base ${vintrel_deb_since}\n")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY
        CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/abi/vintrel.symbols)
    file(WRITE ${vintrel_deb_control}/symbols
"libvintrel.so.${PROJECT_VERSION_MAJOR} ${vintrel_deb_lib} #MINVER#
* Build-Depends-Package: libvintrel-dev
${vintrel_symbol_lines}")
    set(vintrel_deb_shlibs
        "libvintrel ${PROJECT_VERSION_MAJOR} ${vintrel_deb_lib} (>= ${vintrel_deb_since})")
    file(WRITE ${vintrel_deb_control}/shlibs "${vintrel_deb_shlibs}\n")
    file(WRITE ${vintrel_deb_control}/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
        ${vintrel_deb_control}/shlibs ${vintrel_deb_control}/symbols ${vintrel_deb_control}/triggers)
    # What dpkg-shlibdeps reads for libvintrel.so.1 when it looks at the tool: the shlibs line,
    # and the folder of the staged libvintrel1 where it finds the library.
    set(CPACK_VINTREL_DEB_SHLIBS_LOCAL "${vintrel_deb_shlibs}")
    set(CPACK_VINTREL_DEB_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(CPACK_VINTREL_DEB_LIB_COMPONENT lib)
    set(CPACK_VINTREL_DEB_LINKING_COMPONENTS tools)

    # Each package's documentation folder: the copyright, the Debian changelog (one entry, this
    # release, dated by SOURCE_DATE_EPOCH) and the project's changelog, compressed as Debian
    # wants (gzip -9n: no name, no date).
    find_program(VINTREL_GZIP gzip REQUIRED)
    string(TIMESTAMP vintrel_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(vintrel_deb_docs ${PROJECT_BINARY_DIR}/debian-docs)
    file(WRITE ${vintrel_deb_docs}/changelog.Debian
"vintrel (${vintrel_deb_version}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}: the changes are listed in changelog.gz.

 -- ${VINTREL_DEBIAN_MAINTAINER}  ${vintrel_deb_date}
")
    configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${vintrel_deb_docs}/changelog COPYONLY)
    configure_file(${PROJECT_SOURCE_DIR}/docs/vintrel-convert.1 ${vintrel_deb_docs}/vintrel-convert.1
        COPYONLY)
    foreach(file changelog.Debian changelog vintrel-convert.1)
        execute_process(COMMAND ${VINTREL_GZIP} -9nf ${file} WORKING_DIRECTORY ${vintrel_deb_docs}
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "gzip -9n ${vintrel_deb_docs}/${file} failed")
        endif()
    endforeach()
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE vintrel_license)
    string(REGEX REPLACE "\n\n" "\n.\n" vintrel_license "${vintrel_license}")
    string(REGEX REPLACE "\n([^\n])" "\n \\1" vintrel_license " ${vintrel_license}")
    configure_file(${vintrel_packaging_dir}/debian/copyright.in ${vintrel_deb_docs}/copyright @ONLY)

    set(vintrel_deb_packages ${vintrel_deb_lib} libvintrel-dev vintrel-tools)
    foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL vintrel_deb_packages)
        install(FILES ${vintrel_deb_docs}/copyright ${vintrel_deb_docs}/changelog.Debian.gz
            ${vintrel_deb_docs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    endforeach()
    install(FILES docs/markup.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvintrel-dev
        COMPONENT dev)
    if(TARGET vintrel_cli)
        install(FILES ${vintrel_deb_docs}/vintrel-convert.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    endif()
endif()

include(CPack)

# Every version the source tree states is the project's: the header, the man page, the
# changelog, the npm package (packaging/release.sh checks the artifacts' too).
if(VINTREL_BUILD_TESTS AND UNIX)
    find_program(VINTREL_BASH bash)
    if(VINTREL_BASH)
        add_test(NAME packaging.versions COMMAND ${VINTREL_BASH}
            ${vintrel_packaging_dir}/check-versions.sh ${PROJECT_SOURCE_DIR})
        set_tests_properties(packaging.versions PROPERTIES LABELS packaging)
    endif()
endif()
