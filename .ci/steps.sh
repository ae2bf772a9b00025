# Sourced by .ci/run: the steps of a run, started in the order they are declared, side by side
# where there are CPUs for it, and the summary at the end.
#   step NAME "STEPS IT WAITS FOR" COMMAND...   declares a step
#   run_steps                                   runs them; fails when one fails
# Needs $logs (the folder of the logs) and $VINTREL_CI_SKIPS (the file of skipped checks).

cpus=$(nproc 2>/dev/null || echo 1)
if [ -n "${CI_STEPS:-}" ]; then
    slots=$CI_STEPS
elif [ "$cpus" -ge 4 ]; then
    slots=$((cpus / 2))
else
    slots=1
fi
# The jobs of the builds and test runs inside one step: the CPUs shared among the steps.
if [ -z "${CI_JOBS:-}" ]; then
    CI_JOBS=$((cpus * 2 / slots))
    [ "$CI_JOBS" -ge 2 ] || CI_JOBS=2
fi
export CI_JOBS
[ "$slots" -eq 1 ] || export CMAKE_BUILD_PARALLEL_LEVEL="$CI_JOBS"

step_names=()
declare -A step_after step_command step_state step_pid step_start step_seconds

step() {
    local name=$1 after=$2
    shift 2
    step_names+=("$name")
    step_after[$name]=$after
    step_command[$name]=$(printf '%q ' "$@")
    step_state[$name]=waiting
}

# True when every step that NAME waits for has passed; false (and NAME is dropped) when one
# of them failed or was dropped.
step_ready() {
    local before
    for before in ${step_after[$1]}; do
        case ${step_state[$before]} in
        passed) ;;
        failed | dropped) step_state[$1]=dropped; return 1 ;;
        *) return 1 ;;
        esac
    done
}

start_step() {
    local name=$1
    echo "== $name: started ($(date -u +%H:%M:%S))"
    step_start[$name]=$SECONDS
    ( eval "${step_command[$name]}" ) </dev/null >"$logs/$name.log" 2>&1 &
    step_pid[$name]=$!
    step_state[$name]=running
}

# The line a passing step closes with: the test runner's tally where there is one.
closing_line() {
    local log=$1 line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    [ -n "$line" ] || line=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 || true)
    echo "$line"
}

finish_step() {
    local name=$1 status=$2
    step_seconds[$name]=$((SECONDS - step_start[$name]))
    if [ "$status" -eq 0 ]; then
        step_state[$name]=passed
        echo "== $name: passed in ${step_seconds[$name]} s: $(closing_line "$logs/$name.log")"
    else
        step_state[$name]=failed
        echo "== $name: FAILED (exit status $status) in ${step_seconds[$name]} s; its log, $logs/$name.log:"
        cat "$logs/$name.log"
        echo "== end of the log of $name"
    fi
}

source .ci/skips.sh

summary() {
    local status=$1 name
    echo "== wall time of each step"
    for name in "${step_names[@]}"; do
        case ${step_state[$name]} in
        passed | failed) printf '%-14s %5d s  %s\n' "$name" "${step_seconds[$name]}" "${step_state[$name]}" ;;
        running) printf '%-14s %7s  %s\n' "$name" "-" "stopped" ;;
        *) printf '%-14s %7s  %s\n' "$name" "-" "not run" ;;
        esac
    done
    printf '%-14s %5d s  (%s CPUs, %s steps side by side)\n' total "$SECONDS" "$cpus" "$slots"
    echo "== skipped checks"
    if [ -s "$VINTREL_CI_SKIPS" ]; then awk '!seen[$0]++' "$VINTREL_CI_SKIPS"; else echo "none"; fi
    if [ "${CI:-}" = true ] && grep -Eq "$missing_pattern" "$VINTREL_CI_SKIPS"; then
        echo "== in CI no check may be skipped for want of a package or of ../shared; missing for:"
        grep -E "$missing_pattern" "$VINTREL_CI_SKIPS" | awk '!seen[$0]++'
        [ "$status" -ne 0 ] || status=1
    fi
    [ "$status" -eq 0 ] && echo "== CI passed" || echo "== CI FAILED (exit status $status)"
    return "$status"
}

stop_steps() {
    local name
    for name in "${step_names[@]}"; do
        [ "${step_state[$name]}" != running ] || kill -- "${step_pid[$name]}" 2>/dev/null || true
    done
}

run_steps() {
    local name running failed=0 status pid
    trap 'stop_steps; exit 130' INT TERM
    while :; do
        running=0
        for name in "${step_names[@]}"; do
            [ "${step_state[$name]}" != running ] || running=$((running + 1))
        done
        if [ "$failed" -eq 0 ]; then
            for name in "${step_names[@]}"; do
                [ "$running" -lt "$slots" ] || break
                if [ "${step_state[$name]}" = waiting ] && step_ready "$name"; then
                    start_step "$name"
                    running=$((running + 1))
                fi
                # One at a time, the steps keep their order: none overtakes a waiting one.
                [ "$slots" -gt 1 ] || [ "${step_state[$name]}" != waiting ] || break
            done
        fi
        [ "$running" -gt 0 ] || break
        # Wait for any step to end, then find which.
        wait -n -p pid 2>/dev/null && status=0 || status=$?
        for name in "${step_names[@]}"; do
            if [ "${step_state[$name]}" = running ] && [ "${step_pid[$name]}" = "$pid" ]; then
                finish_step "$name" "$status"
                [ "$status" -eq 0 ] || failed=1
            fi
        done
    done
    summary "$failed"
}
