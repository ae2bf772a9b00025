#!/usr/bin/env bash
# Installs each artifact that packaging/release.sh wrote, the way its users do, and uses it:
#
#   bash packaging/check-artifacts.sh DIST_DIR
#
# - SHA256SUMS matches the files.
# - The Debian packages: their dependencies; unpacked into a throwaway root (dpkg -x), where a C
#   host is built with `pkg-config --cflags --libs vintrel` and with find_package(vintrel), and
#   runs, as does the tool. Then installed with dpkg -i, run, and purged, in a copy-on-write view
#   of this machine (an overlay of / in a mount namespace of its own: the machine itself is not
#   changed), where the hosts are built against the system's paths and run without any
#   LD_LIBRARY_PATH; this needs root, unshare and overlayfs, and is skipped, saying so, without.
# - The tar.gz: unpacked in a fresh folder, its tool run; C hosts built through its pkg-config
#   file and its CMake package; the tree moved elsewhere, and run again.
# - The Windows zip: unpacked; its tool and a C host compiled with MinGW against the unpacked
#   tree (pkg-config and find_package) run under Wine (skipped, saying so, without mingw-w64 or
#   Wine).
# - The wheel: installed with pip into a fresh virtual environment, with nothing but that
#   environment on PATH (no compiler), and used; the sdist: installed the same way, building
#   the library from the sources it carries.
# - The npm tarball: installed offline into an empty folder, used from CommonJS and from an ES
#   module.
# Every conversion must give the same markup as every other (the Windows ones with CR LF line
# ends), and a short document the exact markup the README gives for it. A skipped part appends
# "name: reason" to the file named by VINTREL_CI_SKIPS.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIST_DIR" >&2; exit 64; }
repo=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "$1" && pwd)
python=/usr/bin/python3
sample=$repo/examples/sample.rtf
example=$repo/examples/c
version=$(sed -n 's/^project(vintrel VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
scratch=$(mktemp -d)
cleanup() {
    [ -z "${wineserver:-}" ] || WINEPREFIX="$scratch/wine" "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}
note_skip() {
    echo "skipped: $1: $2"
    [ -z "${VINTREL_CI_SKIPS:-}" ] || echo "$1: $2" >>"$VINTREL_CI_SKIPS"
}
# Runs a command quietly; on failure prints its output and counts the failure.
run() { # WHAT COMMAND...
    local what=$1 log=$scratch/run.log
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        fail "$what"
        return 1
    fi
}
# A step that fails goes on to the comparison (`|| true`), which then names what wrote nothing.
same() { # WHAT EXPECTED ACTUAL
    if [ ! -f "$3" ]; then
        fail "$1 wrote no output"
    elif ! cmp -s "$2" "$3"; then
        fail "$1 wrote other markup than expected"
    else
        echo "ok: $1"
    fi
}

# The fixtures: a short document with the README's markup for it, and the sample with a table,
# whose markup every conversion below must give (the first one, the tar.gz's tool, sets it).
hello=$scratch/hello.rtf
printf '%s\n' '{\rtf1{\fonttbl{\f0\fswiss Arial;}}\f0\fs20\b Hi\b0 !\par}' >"$hello"
printf '%s\n' '{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}{~F:Size=10}{~F:Name="Arial",sans-serif}{~F:Color=#000000}Hi{~F:Bold=FALSE}!' >"$scratch/hello.expected"
reference=$scratch/sample.expected

echo "== the checksums"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artifacts"

# The tar.gz ------------------------------------------------------------------------------------
echo "== the tar.gz, unpacked in a fresh folder"
archive=$(ls "$dist"/vintrel-"$version"-linux-*.tar.gz)
mkdir "$scratch/tgz"
tar -xzf "$archive" -C "$scratch/tgz"
tree=$scratch/tgz/$(basename "$archive" .tar.gz)
"$tree/bin/vintrel-convert" "$sample" "$reference" || fail "the tar.gz's tool failed on the sample"
grep -q '{~T:Open}' "$reference" || fail "the sample's markup has no table"
"$tree/bin/vintrel-convert" "$hello" "$scratch/tgz/hello.txt" || true
same "the tar.gz's tool on the README's document" "$scratch/hello.expected" "$scratch/tgz/hello.txt"

pkg_config_host() { # WHAT PKG_CONFIG_LIBDIR OUTPUT_PROGRAM [EXTRA_FLAGS...]: builds examples/c
    local what=$1 pcdir=$2 program=$3 flags
    shift 3
    flags=$(PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH='' pkg-config --cflags --libs vintrel) ||
        { fail "$what: pkg-config knows no vintrel"; return 1; }
    # shellcheck disable=SC2086 # the flags are words
    run "$what: building" cc -std=c99 -Wall -Werror "$example/convert.c" $flags "$@" -o "$program"
}
cmake_host() { # WHAT BUILD_FOLDER CMAKE_OPTION...: builds examples/c through find_package
    local what=$1 build=$2
    shift 2
    run "$what: configuring" cmake -S "$example" -B "$build" -G Ninja "$@" &&
        run "$what: building" cmake --build "$build"
}

pkg_config_host "the tar.gz with pkg-config" "$tree/lib/pkgconfig" "$scratch/tgz/pc-host" \
    "-Wl,-rpath,$(PKG_CONFIG_LIBDIR=$tree/lib/pkgconfig pkg-config --variable=libdir vintrel)" &&
    "$scratch/tgz/pc-host" "$sample" "$scratch/tgz/pc.txt" || true
same "the tar.gz's pkg-config host (run path from pkg-config)" "$reference" "$scratch/tgz/pc.txt"
cmake_host "the tar.gz with find_package" "$scratch/tgz/cmake-host" -DCMAKE_PREFIX_PATH="$tree" &&
    "$scratch/tgz/cmake-host/convert" "$sample" "$scratch/tgz/cmake.txt" || true
same "the tar.gz's find_package host" "$reference" "$scratch/tgz/cmake.txt"
grep -q "^vintrel_DIR:PATH=$tree/lib/cmake/vintrel$" "$scratch/tgz/cmake-host/CMakeCache.txt" ||
    fail "find_package did not take the tar.gz's CMake package"
mv "$scratch/tgz" "$scratch/tgz-moved"
tree=$scratch/tgz-moved/$(basename "$archive" .tar.gz)
"$tree/bin/vintrel-convert" "$sample" "$scratch/tgz-moved/moved.txt" || true
same "the tar.gz's tool after the tree moved" "$reference" "$scratch/tgz-moved/moved.txt"

# The Debian packages ------------------------------------------------------------------------------
echo "== the Debian packages"
lib_deb=$(ls "$dist"/libvintrel[0-9]*_"$version"-*.deb)
dev_deb=$(ls "$dist"/libvintrel-dev_"$version"-*.deb)
tools_deb=$(ls "$dist"/vintrel-tools_"$version"-*.deb)
lib_package=$(dpkg-deb -f "$lib_deb" Package)
deb_version=$(dpkg-deb -f "$lib_deb" Version)
depends_on() { # DEB PATTERN
    dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -Eqx "$2" ||
        fail "$(basename "$1") does not depend on $2: $(dpkg-deb -f "$1" Depends)"
}
depends_on "$dev_deb" "$lib_package \\(= $deb_version\\)"
depends_on "$tools_deb" "$lib_package \\(>= [0-9.]+\\)"
depends_on "$lib_deb" "libc6 \\(>= [0-9.]+\\)"
depends_on "$lib_deb" "libstdc\\+\\+6 \\(>= [0-9.]+\\)"
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -t | grep -q '^\./shlibs$' || fail "$lib_package has no shlibs file"
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -t | grep -q '^\./symbols$' || fail "$lib_package has no symbols file"

# The split: what each package must hold, and what belongs to another.
holds() { # DEB PATTERN...: every pattern matches a path in the package
    local deb=$1 listing pattern
    shift
    listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
    for pattern in "$@"; do
        case $pattern in
        !*) ! echo "$listing" | grep -Eq "${pattern#!}" || fail "$(basename "$deb") holds ${pattern#!}" ;;
        *) echo "$listing" | grep -Eq "$pattern" || fail "$(basename "$deb") lacks $pattern" ;;
        esac
    done
}
holds "$lib_deb" "^/usr/lib/[^/]+/libvintrel\.so\.$version$" "^/usr/lib/[^/]+/libvintrel\.so\.${version%%.*}$" \
    "^/usr/share/doc/$lib_package/copyright$" "^/usr/share/doc/$lib_package/changelog\.Debian\.gz$" \
    '!^/usr/include/' '!libvintrel\.so$' '!^/usr/bin/'
holds "$dev_deb" '^/usr/include/vintrel\.h$' '^/usr/lib/[^/]+/libvintrel\.so$' \
    '^/usr/lib/[^/]+/cmake/vintrel/vintrelConfig\.cmake$' '^/usr/lib/[^/]+/pkgconfig/vintrel\.pc$' \
    '^/usr/share/doc/libvintrel-dev/markup\.md$' '^/usr/share/doc/libvintrel-dev/copyright$' \
    '!libvintrel\.so\.' '!^/usr/bin/'
holds "$tools_deb" '^/usr/bin/vintrel-convert$' '^/usr/share/man/man1/vintrel-convert\.1\.gz$' \
    '^/usr/share/doc/vintrel-tools/copyright$' '!^/usr/lib/' '!^/usr/include/'

root=$scratch/deb-root
for deb in "$lib_deb" "$dev_deb" "$tools_deb"; do dpkg-deb -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=$root/usr/lib/$multiarch
LD_LIBRARY_PATH=$libdir "$root/usr/bin/vintrel-convert" "$sample" "$scratch/deb-tool.txt" || true
same "the Debian tool (unpacked)" "$reference" "$scratch/deb-tool.txt"
pkg_config_host "the unpacked Debian packages with pkg-config" "$libdir/pkgconfig" \
    "$scratch/deb-pc-host" && LD_LIBRARY_PATH=$libdir "$scratch/deb-pc-host" "$sample" "$scratch/deb-pc.txt" || true
same "the unpacked Debian packages' pkg-config host" "$reference" "$scratch/deb-pc.txt"
cmake_host "the unpacked Debian packages with find_package" "$scratch/deb-cmake-host" \
    -DCMAKE_PREFIX_PATH="$root/usr" &&
    LD_LIBRARY_PATH=$libdir "$scratch/deb-cmake-host/convert" "$sample" "$scratch/deb-cmake.txt" || true
same "the unpacked Debian packages' find_package host" "$reference" "$scratch/deb-cmake.txt"
gzip -t "$root/usr/share/man/man1/vintrel-convert.1.gz" || fail "the Debian man page is not gzip"

# dpkg -i in a copy-on-write view of the machine: the overlay's upper layer takes every write.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    view=$scratch/view
    mkdir -p "$view/upper" "$view/work" "$view/root" "$scratch/inside"
    cp "$lib_deb" "$dev_deb" "$tools_deb" "$sample" "$reference" "$scratch/inside/"
    cp -r "$example" "$scratch/inside/example"
    cat >"$scratch/inside/check.sh" <<'EOF'
set -eu
cd /vintrel-check
export LC_ALL=C
unset LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
dpkg -i ./*.deb >dpkg.log 2>&1 || { cat dpkg.log; echo "FAILED: dpkg -i"; exit 1; }
status=0
vintrel-convert sample.rtf tool.txt && cmp -s sample.expected tool.txt || { echo "FAILED: the installed tool"; status=1; }
cc -std=c99 -Wall -Werror example/convert.c $(pkg-config --cflags --libs vintrel) -o pc-host &&
    ./pc-host sample.rtf pc.txt && cmp -s sample.expected pc.txt || { echo "FAILED: the pkg-config host"; status=1; }
cmake -S example -B cmake-host -G Ninja >cmake.log 2>&1 && cmake --build cmake-host >>cmake.log 2>&1 &&
    ./cmake-host/convert sample.rtf cmake.txt && cmp -s sample.expected cmake.txt ||
    { cat cmake.log; echo "FAILED: the find_package host"; status=1; }
man -w vintrel-convert >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || { echo "FAILED: man -w vintrel-convert"; status=1; }
dpkg --purge vintrel-tools libvintrel-dev "$(dpkg-deb -f ./libvintrel[0-9]*.deb Package)" >>dpkg.log 2>&1 ||
    { cat dpkg.log; echo "FAILED: dpkg --purge"; exit 1; }
left=$(find /usr -name '*vintrel*' 2>/dev/null | grep -v '^/usr/local' || true)
[ -z "$left" ] || { echo "FAILED: left after purging: $left"; status=1; }
[ "$status" -ne 0 ] || echo "installed with dpkg -i: the tool, the pkg-config and find_package hosts ran; purged clean"
exit "$status"
EOF
    # A private mount namespace: / seen through an overlay whose upper layer is in scratch, with
    # the machine's /dev and /proc, and the check's folder bound in.
    if unshare --mount sh -c '
        set -e
        view=$1
        mount -t overlay overlay -o "lowerdir=/,upperdir=$view/upper,workdir=$view/work" "$view/root"
        mount --rbind /dev "$view/root/dev"
        mount -t proc proc "$view/root/proc"
        mkdir -p "$view/root/vintrel-check"
        mount --bind "$2" "$view/root/vintrel-check"
        exec chroot "$view/root" /bin/sh /vintrel-check/check.sh' sh "$view" "$scratch/inside"; then
        echo "ok: the Debian packages installed with dpkg -i, used and purged"
    else
        status=$?
        if [ ! -s "$scratch/inside/dpkg.log" ] && [ ! -e "$scratch/inside/tool.txt" ]; then
            note_skip "Debian packages through dpkg -i" "no overlay of / in a mount namespace here (status $status)"
        else
            fail "the Debian packages installed with dpkg -i"
        fi
    fi
else
    note_skip "Debian packages through dpkg -i" "needs root and unshare for a copy-on-write view of /"
fi

# The Windows zip ----------------------------------------------------------------------------------
echo "== the Windows zip, under Wine"
archive=$(ls "$dist"/vintrel-"$version"-windows-*.zip)
mkdir "$scratch/zip"
(cd "$scratch/zip" && unzip -q "$archive")
tree=$scratch/zip/$(basename "$archive" .zip)
for file in bin/vintrel.dll bin/vintrel-convert.exe lib/libvintrel.dll.a include/vintrel.h \
    lib/cmake/vintrel/vintrelConfig.cmake lib/pkgconfig/vintrel.pc share/doc/vintrel/LICENSE \
    share/doc/vintrel/markup.md; do
    [ -f "$tree/$file" ] || fail "the zip lacks $file"
done
target=x86_64-w64-mingw32
wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || true
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || { [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver; } || true
if [ -z "$wine" ] || ! command -v "$target-gcc" >/dev/null 2>&1; then
    note_skip "the Windows zip under Wine" "no Wine or no mingw-w64 compiler"
else
    export WINEPREFIX=$scratch/wine WINEDEBUG=-all
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null || true
    sed 's/$/\r/' "$reference" >"$scratch/zip/expected.txt"
    pcflags=$(PKG_CONFIG_LIBDIR=$tree/lib/pkgconfig PKG_CONFIG_PATH='' pkg-config --cflags --libs vintrel)
    # shellcheck disable=SC2086 # the flags are words
    run "the zip with pkg-config: building with MinGW" "$target-gcc" -std=c99 -Wall -Werror \
        "$example/convert.c" $pcflags -o "$scratch/zip/pc-host.exe" || true
    cmake_host "the zip with find_package and MinGW" "$scratch/zip/cmake-host" \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -Dvintrel_DIR="$tree/lib/cmake/vintrel" || true
    # The hosts find vintrel.dll on WINEPATH, as a Windows user's PATH would name the zip's bin.
    for name in tool pc-host cmake-host; do
        case $name in
        tool) program=$tree/bin/vintrel-convert.exe what="vintrel-convert.exe" ;;
        pc-host) program=$scratch/zip/pc-host.exe what="MinGW host (pkg-config)" ;;
        cmake-host) program=$scratch/zip/cmake-host/convert.exe what="MinGW host (find_package)" ;;
        esac
        [ -f "$program" ] || continue # its build failed, and said so
        WINEPATH="$tree/bin" "$wine" "$program" "$sample" "$scratch/zip/$name.txt" </dev/null \
            >/dev/null 2>&1 || true
        same "the zip's $what under Wine" "$scratch/zip/expected.txt" "$scratch/zip/$name.txt"
    done
fi

# The wheel and the sdist ---------------------------------------------------------------------------
echo "== the wheel in a fresh virtual environment, no compiler on PATH"
wheel=$(ls "$dist"/vintrel-"$version"-py3-none-*.whl)
sdist=$dist/vintrel-$version.tar.gz
use_package='
import sys, pathlib, vintrel
sample, out, hello = sys.argv[1:4]
print(vintrel.library_path())
vintrel.convert(sample, out)
pathlib.Path(out + ".hello").write_bytes(vintrel.convert_bytes(pathlib.Path(hello).read_bytes()))
'
venv=$scratch/wheel-venv
"$python" -m venv "$venv"
for compiler in cc gcc c++ g++ clang; do
    if env -i PATH="$venv/bin" sh -c "command -v $compiler" >/dev/null 2>&1; then
        fail "the wheel's environment has a compiler on PATH: $compiler"
    fi
done
run "pip install of the wheel, no compiler on PATH" env -i PATH="$venv/bin" HOME="$scratch" \
    "$venv/bin/python" -m pip install --no-index --no-deps --disable-pip-version-check "$wheel" &&
    env -i PATH="$venv/bin" HOME="$scratch" "$venv/bin/python" -I -c "$use_package" \
        "$sample" "$scratch/wheel.txt" "$hello" >"$scratch/wheel.where" 2>&1 || cat "$scratch/wheel.where" >&2
grep -q "^$venv/.*/site-packages/vintrel/" "$scratch/wheel.where" ||
    fail "the wheel's package loads a library from elsewhere: $(cat "$scratch/wheel.where")"
same "the wheel's vintrel.convert" "$reference" "$scratch/wheel.txt"
same "the wheel's vintrel.convert_bytes on the README's document" "$scratch/hello.expected" "$scratch/wheel.txt.hello"

echo "== the sdist, built by pip in a fresh virtual environment"
venv=$scratch/sdist-venv
"$python" -m venv --system-site-packages "$venv"
run "pip install of the sdist" env PATH="$venv/bin:$PATH" "$venv/bin/python" -m pip install \
    --no-index --no-deps --no-build-isolation --disable-pip-version-check "$sdist" &&
    (cd "$scratch" && "$venv/bin/python" -I -c "$use_package" "$sample" "$scratch/sdist.txt" "$hello" >/dev/null) || true
same "the sdist's vintrel.convert" "$reference" "$scratch/sdist.txt"

# The npm tarball -------------------------------------------------------------------------------------
echo "== the npm tarball, installed offline into an empty folder"
npm_dir=$scratch/npm
mkdir "$npm_dir"
run "npm install --offline of the tarball" npm install --prefix "$npm_dir" --offline --no-audit \
    --no-fund --loglevel=error "$dist/vintrel-$version.tgz" &&
    {
        for variant in simd scalar; do
            [ -s "$npm_dir/node_modules/vintrel/dist/vintrel-$variant.wasm" ] ||
                fail "the npm package lacks dist/vintrel-$variant.wasm"
        done
        (cd "$npm_dir" && node -e '
            const { convertFile } = require("vintrel");
            const [sample, out] = process.argv.slice(1);
            const { code } = convertFile(sample, out);
            process.exit(code);' "$sample" "$scratch/npm-cjs.txt") || fail "the npm package from CommonJS"
        cat >"$npm_dir/use.mjs" <<'EOF'
import { readFileSync, writeFileSync } from 'node:fs';
import { convert } from 'vintrel';
const [sample, out] = process.argv.slice(2);
const { code, output } = convert(readFileSync(sample));
writeFileSync(out, output);
process.exit(code);
EOF
        (cd "$npm_dir" && node use.mjs "$sample" "$scratch/npm-esm.txt") || fail "the npm package from an ES module"
    }
same "the npm package from CommonJS (convertFile)" "$reference" "$scratch/npm-cjs.txt"
same "the npm package from an ES module (convert)" "$reference" "$scratch/npm-esm.txt"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "every artifact installed and used as its users would"
