#!/bin/bash
# What the stock bar costs while it sits there: wake-ups of the whole process (every thread's
# context switches) and CPU time over an idle stretch, on a private Xvfb with no window
# manager. Peers are measured side by side when they are installed: gkrellm as it starts, and
# polybar with a clock and a processor module (bench/stock/polybar.ini).
#
#   bench/stock/idle.sh                 60 idle seconds after a settling second
#   IDLE=20 BUILD=build-release bench/stock/idle.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
idle=${IDLE:-60}

[ -x "$build/lintra" ] || { echo "idle.sh: $build/lintra is missing; build first" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/stock/modules"
cp "$build/lintra" "$work/stock/lintra"
cp "$build"/modules/[0-9][0-9]-*.so "$work/stock/modules/"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "idle.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export NELK_DISPLAY=x11

# switches pid: the context switches of every thread of the process so far.
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
# cpu pid: the time every thread of the process has run so far, in nanoseconds.
cpu() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d\n", n }'
}

measure() { # label command...
    local label="$1"
    shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 2 # start-up and the first readings are not idle
    local s0 t0 s1 t1
    s0=$(switches "$pid")
    t0=$(cpu "$pid")
    sleep "$idle"
    s1=$(switches "$pid")
    t1=$(cpu "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v l="$label" -v s=$((s1 - s0)) -v t=$((t1 - t0)) -v d="$idle" 'BEGIN {
        printf "%-34s %10d %14.2f %12.2f %10.4f\n", l, s, s / d, t / 1e6, t / 1e7 / d }'
}

printf "%-34s %10s %14s %12s %10s\n" program "wake-ups" "a second" "CPU ms" "CPU %"
measure "lintra, stock modules" "$work/stock/lintra"
if command -v gkrellm >/dev/null; then
    measure "gkrellm, default" gkrellm
fi
if command -v polybar >/dev/null; then
    measure "polybar, clock and cpu" polybar -c bench/stock/polybar.ini -q bar
fi
echo "(over $idle idle seconds; wake-ups: context switches of every thread)"
