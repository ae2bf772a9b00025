#!/usr/bin/env bash
# Cross-builds vintrel.dll and vintrel-convert.exe for 64-bit Windows with mingw-w64 and checks
# the DLL: it exports exactly the names of abi/vintrel.symbols, undecorated, needs no DLL but the
# system's (the GCC runtime is linked in), and a C host links against it through the header's
# dllimport declaration. Where Wine is installed, the programs also run on the sample.
set -euo pipefail
cd "$(dirname "$0")/.."

target=x86_64-w64-mingw32
if ! command -v "$target-g++" >/dev/null 2>&1; then
    echo "== installing the mingw-w64 cross compiler"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq g++-mingw-w64-x86-64 >/dev/null
fi

echo "== mingw-w64 cross build"
build=build-mingw
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DVINTREL_BUILD_TESTS=OFF -DVINTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"

objdump="$target-objdump"
dll="$build/vintrel.dll"
failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

# The export table: the names after "[Ordinal/Name Pointer] Table", one "[ n] name" a line.
exported=$("$objdump" -p "$dll" |
    awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
         on && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
         on { on = 0 }' | sort)
expected=$(grep -v '^#' abi/vintrel.symbols | sort)
if [ "$exported" != "$expected" ]; then
    fail "vintrel.dll exports [$(echo $exported)], expected [$(echo $expected)]"
fi

# Imports: system DLLs only (the C runtime and the Win32 API), nothing of the GCC runtime.
system_dll='^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
check_imports() {
    local file=$1 allowed=$2 name
    for name in $("$objdump" -p "$file" | awk '/DLL Name:/ { print $3 }'); do
        if ! echo "$name" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
            fail "$file needs $name"
        fi
    done
}
check_imports "$dll" "$system_dll"
check_imports "$build/vintrel-convert.exe" "$system_dll|^vintrel\.dll$"

# A C host, compiled against the header as a DLL user, imports the undecorated name.
"$target-gcc" -std=c99 -Wall -Wextra -Werror -Iinclude examples/c/convert.c \
    -L"$build" -lvintrel -o "$build/convert.exe"
imports=$("$objdump" -p "$build/convert.exe" |
    awk '/DLL Name: vintrel.dll/ { on = 1; next }
         on && (NF == 0 || /DLL Name:/) { on = 0 }
         on && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $NF }')
if [ "$imports" != "vintrel" ]; then
    fail "convert.exe imports [$(echo $imports)] from vintrel.dll, expected [vintrel]"
fi

command -v wine >/dev/null 2>&1 ||
    echo "Windows programs under Wine: Wine is not installed" >>"${VINTREL_CI_SKIPS:-/dev/null}"
# Where Wine happens to be installed, run both programs on the sample: each must write what the
# native build writes, with CR LF line ends from the text mode of the Windows C library.
if command -v wine >/dev/null 2>&1 && [ -x build/vintrel-convert ]; then
    echo "== running the Windows build under Wine"
    export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all
    # Creating the prefix talks about the 32-bit parts it lacks; none are needed.
    wineboot --init >/dev/null 2>&1 || true
    build/vintrel-convert examples/sample.rtf "$build/native.txt"
    sed 's/$/\r/' "$build/native.txt" > "$build/expected.txt"
    for program in vintrel-convert.exe convert.exe; do
        rm -f "$build/$program.txt"
        if ! wine "$build/$program" examples/sample.rtf "$build/$program.txt" </dev/null; then
            fail "$program failed under Wine"
        elif ! cmp -s "$build/expected.txt" "$build/$program.txt"; then
            fail "$program under Wine wrote other markup than the native build"
        fi
    done
    status=0
    wine "$build/vintrel-convert.exe" "$build/missing.rtf" "$build/missing.txt" </dev/null \
        2>/dev/null || status=$?
    if [ "$status" -ne 8 ] || [ -e "$build/missing.txt" ]; then
        fail "a missing input under Wine gave exit status $status, expected 8 and no output"
    fi
    wineserver -k || true
fi

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "vintrel.dll: exports $(echo $exported), imports only system DLLs; the C host links to it"
