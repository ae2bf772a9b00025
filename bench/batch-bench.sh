#!/usr/bin/env bash
# Throughput of vintrel-convert's batch mode: the public corpus copied into a few thousand
# files in memory (/dev/shm), converted with -j 1, 2, 4 and 8 and, for comparison, by xargs
# starting one two-operand process per file. Prints files per second, the median of several
# runs, with the machine's load beside it.
#   bench/batch-bench.sh [TOOL] [--copies N] [--runs N] [--jobs "1 2 4 8"]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$root/build/vintrel-convert"
copies=10
runs=5
jobs="1 2 4 8"
while [ $# -gt 0 ]; do
    case "$1" in
    --copies) copies=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) tool=$1; shift ;;
    esac
done
corpus="$root/../shared/corpus/public"
if [ ! -d "$corpus" ]; then
    echo "batch-bench: no corpus folder at $corpus" >&2
    exit 1
fi
if [ ! -x "$tool" ]; then
    echo "batch-bench: no tool at $tool (build first)" >&2
    exit 1
fi
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work="$(mktemp -d "$base/vintrel-batch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The documents: every corpus file `copies` times, in one folder per copy.
for ((c = 0; c < copies; ++c)); do
    mkdir -p "$work/in/copy$c"
    cp "$corpus"/*.[rR][tT][fF] "$work/in/copy$c/"
done
count=$(find "$work/in" -type f | wc -l)
bytes=$(find "$work/in" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
# Input and output of each file for the one-process-per-file runs, NUL-separated pairs.
(cd "$work/in" && find . -type f -print0 | sort -z) |
    while IFS= read -r -d '' f; do
        printf '%s\0%s\0' "$work/in/${f#./}" "$work/xout/$(echo "${f#./}" | tr / _).txt"
    done >"$work/pairs"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs the command `runs` times on a clean output folder, its standard input from the file
# $feed; prints the median files/s.
feed=/dev/null
measure() {
    local rates="" start end status
    for ((r = 0; r < runs; ++r)); do
        rm -rf "$work/out" "$work/xout"
        mkdir -p "$work/xout"
        start=$(now)
        status=0
        "$@" <"$feed" >/dev/null 2>&1 || status=$?
        # Some corpus files fail to convert and still count: the batch then exits 1, xargs 123.
        if [ "$status" -ne 0 ] && [ "$status" -ne 1 ] && [ "$status" -ne 123 ]; then
            echo "batch-bench: '$*' exited with status $status" >&2
            return 1
        fi
        end=$(now)
        rates+="$(echo "$count $start $end" | awk '{ printf "%.1f", $1 / ($3 - $2) }')"$'\n'
    done
    printf '%s' "$rates" | median
}

echo "corpus: $count files, $(awk "BEGIN { printf \"%.1f\", $bytes / 1e6 }") MB in $work"
echo "cpus usable: $(nproc); median of $runs runs"
printf '%-22s %10s %8s %8s   %s\n' "run" "files/s" "xN" "vs xargs" "load (1, 5, 15 min)"
single=""
for n in $jobs; do
    load=$(uptime | sed 's/.*load average: //')
    rate=$(measure "$tool" -q -j "$n" -o "$work/out" "$work/in") || exit 1
    [ -n "$single" ] || single=$rate
    load_x=$(uptime | sed 's/.*load average: //')
    xrate=$(feed="$work/pairs" measure xargs -0 -n 2 -P "$n" "$tool") || exit 1
    printf '%-22s %10s %8s %8s   %s\n' "-j $n" "$rate" \
        "$(awk "BEGIN { printf \"%.2f\", $rate / $single }")" \
        "$(awk "BEGIN { printf \"%.1f\", $rate / $xrate }")" "$load"
    printf '%-22s %10s %8s %8s   %s\n' "xargs -P $n" "$xrate" "" "" "$load_x"
done
