#!/bin/bash
# What the stock bar costs while it sits there: wake-ups of the whole process (every thread's
# context switches, also told per thread by name) and CPU time over an idle stretch, on a
# private Xvfb with no window manager, or with WAYLAND=1 on a private headless sway. Peers are
# measured side by side on X11 when they are installed: gkrellm as it starts, and polybar with a
# clock and a processor module (bench/stock/polybar.ini).
#
#   bench/stock/idle.sh                 60 idle seconds after a settling second
#   IDLE=20 BUILD=build-release bench/stock/idle.sh
#   WAYLAND=1 IDLE=20 bench/stock/idle.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
idle=${IDLE:-60}
wayland=${WAYLAND:-0}

[ -x "$build/lintra" ] || { echo "idle.sh: $build/lintra is missing; build first" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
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

if [ "$wayland" = 1 ]; then
    # As in bench/wayland/startup.sh: sway refuses root, so it runs as nobody.
    runtime="$work/runtime"
    mkdir -m 0700 "$runtime"
    printf 'xwayland disable\noutput HEADLESS-1 mode 1280x800 position 0 0\ndefault_border none\n' \
        >"$runtime/config"
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$runtime" "$runtime/config"
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    fi
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
        WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$runtime/config" \
        >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -S "$runtime/wayland-1" ] && break
        sleep 0.05
    done
    [ -S "$runtime/wayland-1" ] || { echo "idle.sh: sway did not start" >&2; exit 1; }
    export WAYLAND_DISPLAY="$runtime/wayland-1"
    export NELK_DISPLAY=wayland
    unset DISPLAY
else
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || { echo "idle.sh: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(head -n1 "$work/display")"
    export NELK_DISPLAY=x11
fi

# threads pid: one line per thread, "name switches", the context switches so far.
threads() {
    for task in /proc/"$1"/task/*; do
        awk -v name="$(cat "$task/comm" 2>/dev/null)" '
            /^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 }
            END { gsub(/ /, "_", name); print name, n + 0 }' "$task/status" 2>/dev/null
    done
}
# cpu pid: the time every thread of the process has run so far, in nanoseconds.
cpu() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d\n", n }'
}

details=()
measure() { # label command...
    local label="$1"
    shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 2 # start-up and the first readings are not idle
    local t0 t1
    threads "$pid" >"$work/before"
    t0=$(cpu "$pid")
    sleep "$idle"
    threads "$pid" >"$work/after"
    t1=$(cpu "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local s
    s=$(awk 'NR == FNR { b[$1] += $2; next } { a[$1] += $2 } END {
        for (t in a) n += a[t] - b[t]; print n + 0 }' "$work/before" "$work/after")
    awk -v l="$label" -v s="$s" -v t=$((t1 - t0)) -v d="$idle" 'BEGIN {
        printf "%-34s %10d %14.2f %12.2f %10.4f\n", l, s, s / d, t / 1e6, t / 1e7 / d }'
    details+=("$label: $(awk -v d="$idle" 'NR == FNR { b[$1] += $2; next } { a[$1] += $2 } END {
        for (t in a) printf "%s %.2f/s; ", t, (a[t] - b[t]) / d }' "$work/before" "$work/after")")
}

printf "%-34s %10s %14s %12s %10s\n" program "wake-ups" "a second" "CPU ms" "CPU %"
if [ "$wayland" = 1 ]; then
    measure "lintra, stock modules, Wayland" "$work/stock/lintra"
else
    measure "lintra, stock modules" "$work/stock/lintra"
    if command -v gkrellm >/dev/null; then
        measure "gkrellm, default" gkrellm
    fi
    if command -v polybar >/dev/null; then
        measure "polybar, clock and cpu" polybar -c bench/stock/polybar.ini -q bar
    fi
fi
echo "(over $idle idle seconds; wake-ups: context switches of every thread)"
for line in "${details[@]}"; do echo "by thread: $line"; done
