#!/usr/bin/env bash
# Cross-builds vintrel.dll, vintrel-convert.exe and the test programs for 64-bit Windows with
# mingw-w64 and checks the DLL: it exports exactly the names of abi/vintrel.symbols, undecorated,
# needs no DLL but the system's (the GCC runtime is linked in), and a C host links against it
# through the header's dllimport declaration. Under Wine (installed when missing) the test suite
# runs, and the programs run on the sample; a test failing there fails this script.
set -euo pipefail
cd "$(dirname "$0")/.."

note_skip() {
    echo "skipped: $1: $2"
    if [ -n "${VINTREL_CI_SKIPS:-}" ]; then
        echo "$1: $2" >> "$VINTREL_CI_SKIPS"
    fi
}

# Wine's 64-bit loader alone runs 64-bit programs; Debian's wine package only adds the wrapper
# commands and wants the 32-bit loader besides.
find_wine() {
    wine=$(command -v wine64 || command -v wine || true)
    [ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || true
    wineserver=$(command -v wineserver || true)
    [ -n "$wineserver" ] || { [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver; } ||
        true
}

target=x86_64-w64-mingw32
find_wine
if ! command -v "$target-g++" >/dev/null 2>&1 || [ ! -f /usr/src/googletest/CMakeLists.txt ] ||
    [ -z "$wine" ]; then
    bash .ci/packages.sh mingw || echo "installing the packages of the Windows build failed"
    find_wine
fi
command -v "$target-g++" >/dev/null 2>&1 || { echo "FAILED: no mingw-w64 cross compiler" >&2; exit 1; }

echo "== mingw-w64 cross build"
build=build-mingw
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all
tests=ON
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    tests=OFF
    note_skip "Windows tests" "no GoogleTest sources in /usr/src/googletest"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DVINTREL_BUILD_TESTS="$tests" -DVINTREL_BUILD_BENCH=OFF >/dev/null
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

# Wine keeps the read-only attribute as permission bits, which root passes, so that the file
# faults that need it are skipped for root; they run once more here as an unprivileged user,
# with a Wine prefix of that user's own, and must run, not skip.
read_only_as_unprivileged_user() {
    if [ "$(id -u)" -ne 0 ]; then
        return
    fi
    if ! id nobody >/dev/null 2>&1 || ! command -v su >/dev/null 2>&1; then
        note_skip "Windows read-only output as a user" "no user nobody to run it as"
        return
    fi
    echo "== the read-only file faults under Wine as the user nobody"
    local scratch log
    scratch=$(mktemp -d)
    cp "$build/tests/robustness/file-fault-test.exe" "$build/vintrel.dll" "$scratch"
    chown -R nobody "$scratch"
    chmod 755 "$scratch"
    log="$scratch/read-only.log"
    su nobody -s /bin/bash -c "cd '$scratch' && export HOME='$scratch' WINEPREFIX='$scratch/wine' \
        WINEDEBUG=-all && '$wine' wineboot --init >/dev/null 2>&1; \
        '$wine' ./file-fault-test.exe --gtest_filter='*read_only*'; status=\$?; \
        '$wineserver' -k; exit \$status" </dev/null >"$log" 2>&1 || fail "read-only file faults failed"
    cat "$log"
    if grep -q SKIPPED "$log" || ! grep -q 'PASSED' "$log"; then
        fail "the read-only file faults did not run as the user nobody"
    fi
    rm -rf "$scratch"
}

# A process under CTest has no console, so the file fault that writes to CON is skipped there;
# it runs here once more in a terminal of its own, and must run, not skip.
console_case() {
    if ! command -v script >/dev/null 2>&1; then
        note_skip "Windows output to the console" "no script command to give Wine a terminal"
        return
    fi
    echo "== the console file fault under Wine, in a terminal"
    rm -f "$build/console.xml"
    (cd "$build" && WINEPATH="$PWD" script -qec "'$wine' tests/robustness/file-fault-test.exe \
        --gtest_filter='*output_is_the_console' --gtest_output=xml:console.xml" /dev/null \
        </dev/null >/dev/null 2>&1) || fail "the console file fault failed under Wine"
    if ! grep -q 'tests="1" failures="0"' "$build/console.xml" 2>/dev/null ||
        ! grep -q 'result="completed"' "$build/console.xml"; then
        fail "the console file fault did not run under Wine"
    fi
}

# The batch mode under Wine, where files are told apart by volume serial number and file
# index and dated to 100 ns: an output that is an input through a hard link, or through a name
# in another case, is refused with 64 and the input kept; --skip-existing converts an input
# edited in the same second as its output.
windows_batch() {
    echo "== the batch mode under Wine"
    local dir status second
    dir=$(mktemp -d)
    mkdir -p "$dir/in" "$dir/out"
    cp examples/sample.rtf "$dir/in/a.rtf"
    cp "$dir/in/a.rtf" "$dir/a.rtf.before"
    ln "$dir/in/a.rtf" "$dir/out/a.rtf"
    status=0
    "$wine" "$build/vintrel-convert.exe" --suffix .rtf -o "$dir/out" "$dir/in/a.rtf" </dev/null \
        2>"$dir/err" || status=$?
    if [ "$status" -ne 64 ] || ! grep -q "is the same file as the input" "$dir/err" ||
        ! cmp -s "$dir/in/a.rtf" "$dir/a.rtf.before"; then
        fail "an output hard-linked to its input under Wine: status $status, $(cat "$dir/err")"
    fi
    rm -f "$dir/out/a.rtf"
    status=0
    "$wine" "$build/vintrel-convert.exe" --suffix .RTF -o "$dir/in" "$dir/in/a.rtf" </dev/null \
        2>"$dir/err" || status=$?
    if [ "$status" -ne 64 ] || ! cmp -s "$dir/in/a.rtf" "$dir/a.rtf.before"; then
        fail "an output named as its input in another case under Wine: status $status"
    fi
    "$wine" "$build/vintrel-convert.exe" -q -o "$dir/out" "$dir/in/a.rtf" </dev/null ||
        fail "the batch under Wine failed"
    # The input edited 0.3 s after its output was written, within the same second.
    printf '{\\rtf1 edited}' > "$dir/in/a.rtf"
    second=$(date +%s)
    touch -d "@$second.1" "$dir/out/a.txt"
    touch -d "@$second.4" "$dir/in/a.rtf"
    "$wine" "$build/vintrel-convert.exe" --skip-existing -o "$dir/out" "$dir/in/a.rtf" \
        </dev/null 2>"$dir/err" || true
    if ! grep -q "1 converted, 0 skipped" "$dir/err"; then
        fail "--skip-existing under Wine skipped an input edited in the second of its output: $(cat "$dir/err")"
    fi
    rm -rf "$dir"
}

# Under Wine: the test suite in a Wine prefix of the build's own, then both programs on the
# sample, which must write what the native build writes, with CR LF line ends from the text mode
# of the Windows C library.
if [ -z "$wine" ]; then
    note_skip "Windows tests under Wine" "Wine is not installed and could not be installed"
else
    # Stops the server of this prefix alone, whatever else runs under Wine on the machine.
    trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
    echo "== preparing the Wine prefix"
    start=$SECONDS
    # One server for the whole run, and the prefix's services started here, detached from any
    # test's output: a test that started them would hold its output open, and restarting them
    # for every test costs seconds each time.
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p || true
    # Creating the prefix talks about the 32-bit parts it lacks; none are needed.
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null || true
    echo "Wine prefix ready in $((SECONDS - start)) s"

    if [ "$tests" = ON ]; then
        echo "== the test suite under Wine"
        start=$SECONDS
        passed=true
        ctest --test-dir "$build" --output-on-failure -j"${CI_JOBS:-2}" 2>&1 |
            tee "$build/ctest-first-run.log" || passed=false
        bash .ci/ctest-skips.sh "$build" "Windows ctest"
        if [ "$passed" = false ]; then
            # Now and then, on a busy machine, a Wine process ends before the program in it
            # starts, printing nothing. A fault of the code fails again when run once more; a
            # test that passes then is named, also in the closing line of the step, so that a
            # test that fails now and then is seen.
            again=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log" | paste -sd ' ')
            echo "== running the failed tests once more: $again"
            if ctest --test-dir "$build" --rerun-failed --output-on-failure; then
                echo "passed only when run once more: $again"
                echo "$(grep -E '^[0-9]+% tests passed' "$build/ctest-first-run.log" | tail -n 1);" \
                    "passed when run once more: $again"
            else
                fail "tests failed under Wine"
            fi
        fi
        echo "Windows tests ran in $((SECONDS - start)) s"
        read_only_as_unprivileged_user
        console_case
    fi

    if [ -x build/vintrel-convert ]; then
        echo "== the Windows programs on the sample under Wine"
        build/vintrel-convert examples/sample.rtf "$build/native.txt"
        sed 's/$/\r/' "$build/native.txt" > "$build/expected.txt"
        for program in vintrel-convert.exe convert.exe; do
            rm -f "$build/$program.txt"
            if ! "$wine" "$build/$program" examples/sample.rtf "$build/$program.txt" </dev/null; then
                fail "$program failed under Wine"
            elif ! cmp -s "$build/expected.txt" "$build/$program.txt"; then
                fail "$program under Wine wrote other markup than the native build"
            fi
        done
        status=0
        "$wine" "$build/vintrel-convert.exe" "$build/missing.rtf" "$build/missing.txt" </dev/null \
            2>/dev/null || status=$?
        if [ "$status" -ne 8 ] || [ -e "$build/missing.txt" ]; then
            fail "a missing input under Wine gave exit status $status, expected 8 and no output"
        fi
        windows_batch
    fi
fi

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "vintrel.dll: exports $(echo $exported), imports only system DLLs; the C host links to it"
