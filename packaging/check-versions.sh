#!/usr/bin/env bash
# Checks that every place that states vintrel's version states the one of project(VERSION) in
# CMakeLists.txt, and fails naming each that does not:
#
#   bash packaging/check-versions.sh SOURCE_DIR [DIST_DIR]
#
# In the source tree: the header's version macros, the man page's title line, the changelog's
# entry, the npm package's package.json. With DIST_DIR, the folder packaging/release.sh writes:
# the name of each artifact; the Debian packages' versions, the SONAME and the file name of the
# library in libvintrel1, in the tar.gz and in the wheel; the version that the pkg-config file,
# the CMake package and the header of each package state; what vintrel-convert --version says
# from the Debian package and the tar.gz (and from the zip, under Wine, where Wine is found);
# the version resource of the zip's vintrel.dll and vintrel-convert.exe;
# the wheel's and the sdist's metadata and the wheel's vintrel.__version__; the npm tarball's
# package.json. Needs dpkg-deb, readelf, strings, tar and unzip for DIST_DIR.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 SOURCE_DIR [DIST_DIR]" >&2; exit 64; }
source_dir=$1
dist=${2:-}

version=$(sed -n 's/^project(vintrel VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
if [ -z "$version" ]; then
    echo "FAILED: no project(vintrel VERSION ...) in $source_dir/CMakeLists.txt" >&2
    exit 1
fi
major=${version%%.*}
problems=0
disagree() { # WHAT STATED
    echo "FAILED: $1 states '$2', not $version" >&2
    problems=$((problems + 1))
}
expect() { # WHAT STATED [EXPECTED]
    [ "$2" = "${3:-$version}" ] || disagree "$1" "$2"
}
macro() { sed -n "s/^#define VINTREL_VERSION_$2 \\(.*\\)$/\\1/p" "$1" | tr -d '"'; }
header_version() { # HEADER: MAJOR.MINOR.PATCH from the three macros, and the string macro
    echo "$(macro "$1" MAJOR).$(macro "$1" MINOR).$(macro "$1" PATCH) $(macro "$1" STRING)"
}

# The source tree -----------------------------------------------------------------------------
expect "include/vintrel.h" "$(header_version "$source_dir/include/vintrel.h")" "$version $version"
expect "docs/vintrel-convert.1" \
    "$(sed -n 's/^\.TH .*"vintrel \([^"]*\)".*/\1/p' "$source_dir/docs/vintrel-convert.1")"
grep -q "^## \[$version\] - " "$source_dir/CHANGELOG.md" ||
    disagree "CHANGELOG.md (its latest release entry)" \
        "$(sed -n 's/^## \[\([0-9][^]]*\)\].*/\1/p' "$source_dir/CHANGELOG.md" | head -1)"
expect "js/package.json" \
    "$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$source_dir/js/package.json")"

if [ -z "$dist" ]; then
    [ "$problems" -eq 0 ] || exit 1
    echo "the source tree states version $version everywhere"
    exit 0
fi

# The artifacts ---------------------------------------------------------------------------------
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

one() { # PATTERN: the one artifact of DIST matching it
    # shellcheck disable=SC2206 # the pattern is a glob on purpose
    local matches=("$dist"/$1)
    if [ "${#matches[@]}" -ne 1 ] || [ ! -f "${matches[0]}" ]; then
        echo "FAILED: expected one artifact $1 in $dist, found: $(cd "$dist" && ls | tr '\n' ' ')" >&2
        echo "$1" >>"$scratch/missing" # this runs in a subshell: counted at the end
        return 1
    fi
    echo "${matches[0]}"
}
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
pc_version() { sed -n 's/^Version: //p' "$1"; }
config_version() { sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$1"; }
check_tree() { # WHAT ROOT LIBDIR: the pkg-config file, the CMake package and the header
    expect "$1 vintrel.pc" "$(pc_version "$2/$3/pkgconfig/vintrel.pc")"
    expect "$1 vintrelConfigVersion.cmake" "$(config_version "$2/$3/cmake/vintrel/vintrelConfigVersion.cmake")"
    expect "$1 vintrel.h" "$(header_version "$2/include/vintrel.h")" "$version $version"
}
check_library() { # WHAT FOLDER: libvintrel.so.VERSION there, with the SONAME of the major version
    if [ ! -f "$2/libvintrel.so.$version" ]; then
        disagree "$1 (its library file)" "$(cd "$2" && ls libvintrel.so.* | tr '\n' ' ')"
    else
        expect "$1 SONAME" "$(soname "$2/libvintrel.so.$version")" "libvintrel.so.$major"
    fi
}

# The Debian packages: their names and versions, the library, the tool, the development files.
debian=$scratch/debian
mkdir -p "$debian"
for name in "libvintrel${major}_$version-*_*.deb" "libvintrel-dev_$version-*_*.deb" \
    "vintrel-tools_$version-*_*.deb"; do
    deb=$(one "$name") || continue
    expect "$(basename "$deb") Version" "$(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')"
    dpkg-deb -x "$deb" "$debian"
done
multiarch=$(cd "$debian/usr/lib" 2>/dev/null && ls -d ./*-linux-gnu 2>/dev/null | head -1 || true)
libdir=usr/lib/${multiarch#./}
if [ -d "$debian/$libdir" ]; then
    check_library "libvintrel$major" "$debian/$libdir"
    check_tree "libvintrel-dev" "$debian/usr" "lib/${multiarch#./}"
    expect "vintrel-tools vintrel-convert --version" \
        "$(LD_LIBRARY_PATH="$debian/$libdir" "$debian/usr/bin/vintrel-convert" --version)" \
        "vintrel-convert $version"
fi

# The tar.gz.
if archive=$(one "vintrel-$version-linux-*.tar.gz"); then
    tar -xzf "$archive" -C "$scratch"
    tree=$scratch/$(basename "$archive" .tar.gz)
    check_library "$(basename "$archive")" "$tree/lib"
    check_tree "$(basename "$archive")" "$tree" lib
    expect "$(basename "$archive") vintrel-convert --version" \
        "$("$tree/bin/vintrel-convert" --version)" "vintrel-convert $version"
fi

# The Windows zip.
if archive=$(one "vintrel-$version-windows-*.zip"); then
    unzip -q "$archive" -d "$scratch"
    tree=$scratch/$(basename "$archive" .zip)
    check_tree "$(basename "$archive")" "$tree" lib
    for program in vintrel.dll vintrel-convert.exe; do # the version resource, in UTF-16
        expect "$(basename "$archive") $program FileVersion" \
            "$(strings -el "$tree/bin/$program" | grep -A1 -x FileVersion | sed -n 2p)"
    done
    wine=$(command -v wine64 || command -v wine || true)
    [ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || true
    if [ -n "$wine" ]; then
        shown=$(WINEPREFIX=${WINEPREFIX:-$scratch/wine} WINEDEBUG=-all \
            "$wine" "$tree/bin/vintrel-convert.exe" --version </dev/null 2>/dev/null | tr -d '\r')
        expect "$(basename "$archive") vintrel-convert.exe --version" "$shown" "vintrel-convert $version"
    else
        echo "note: no Wine; vintrel-convert.exe --version is not checked"
    fi
fi

# The wheel and the sdist.
if wheel=$(one "vintrel-$version-py3-none-*.whl"); then
    unzip -q "$wheel" -d "$scratch/wheel"
    expect "$(basename "$wheel") METADATA" \
        "$(sed -n 's/^Version: //p' "$scratch"/wheel/vintrel-*.dist-info/METADATA)"
    expect "$(basename "$wheel") vintrel.__version__" "$(sed -n "s/^__version__ = '\\(.*\\)'$/\\1/p" \
        "$scratch"/wheel/vintrel-*.data/*/vintrel/_version.py)"
    expect "$(basename "$wheel") libvintrel.so SONAME" \
        "$(soname "$(ls "$scratch"/wheel/vintrel-*.data/*/vintrel/libvintrel.so)")" "libvintrel.so.$major"
fi
if sdist=$(one "vintrel-$version.tar.gz"); then
    expect "$(basename "$sdist") PKG-INFO" \
        "$(tar -xOzf "$sdist" "vintrel-$version/PKG-INFO" | sed -n 's/^Version: //p')"
fi

# The npm tarball.
if npm=$(one "vintrel-$version.tgz"); then
    expect "$(basename "$npm") package.json" \
        "$(tar -xOzf "$npm" package/package.json | sed -n 's/^  "version": "\(.*\)",$/\1/p')"
fi

[ ! -f "$scratch/missing" ] || problems=$((problems + $(wc -l <"$scratch/missing")))
[ "$problems" -eq 0 ] || exit 1
echo "every artifact in $dist states version $version"
