#!/bin/bash
# Start-up, memory, idle cost and exit of lintra on X11, side by side with the floor (a minimal
# xcb client in C) and lemonbar, on one private Xvfb with no window manager, runs interleaved.
#
#   bench/x11/startup.sh            medians of 5 rounds, 10 idle seconds each
#   ROUNDS=3 IDLE=5 BUILD=build-x11 bench/x11/startup.sh
#
# Needs a built build/lintra with build/modules/swatch.so, Xvfb, a C compiler and libxcb's
# headers; lemonbar is measured when it is installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
rounds=${ROUNDS:-5}
idle=${IDLE:-10}
module=${MODULE:-swatch}

if [ ! -x "$build/lintra" ] || [ ! -f "$build/modules/$module.so" ]; then
    echo "startup.sh: $build/lintra or $build/modules/$module.so is missing; build first" >&2
    exit 1
fi
work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/floor" bench/x11/floor.c $(pkg-config --cflags --libs xcb)
cc -O2 -o "$work/measure" bench/x11/measure.c $(pkg-config --cflags --libs xcb)
mkdir -p "$work/lintra0/modules" "$work/lintra10/modules"
cp "$build/lintra" "$work/lintra0/lintra"
cp "$build/lintra" "$work/lintra10/lintra"
for i in 01 02 03 04 05 06 07 08 09 10; do
    cp "$build/modules/$module.so" "$work/lintra10/modules/$module$i.so"
done

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "startup.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export NELK_DISPLAY=x11

programs=(floor lintra0 lintra10)
if command -v lemonbar >/dev/null; then
    programs=(floor lemonbar lintra0 lintra10)
else
    echo "lemonbar is not installed: measured without it"
fi

run() {
    case "$1" in
    floor) "$work/measure" "$idle" "$work/floor" </dev/null ;;
    lemonbar)
        # lemonbar ends at the end of its input: the line comes through a FIFO that this
        # script holds open until the measurement is over.
        [ -p "$work/line" ] || mkfifo "$work/line"
        exec 5<>"$work/line"
        echo hi >&5
        "$work/measure" "$idle" lemonbar -g 200x20+0+0 <"$work/line"
        exec 5>&-
        ;;
    lintra0) "$work/measure" "$idle" "$work/lintra0/lintra" </dev/null ;;
    lintra10) "$work/measure" "$idle" "$work/lintra10/lintra" </dev/null ;;
    esac
}

echo "$rounds rounds of ${#programs[@]} programs on Xvfb $DISPLAY (1280 x 800), $idle idle seconds each"
for round in $(seq "$rounds"); do
    for program in "${programs[@]}"; do
        run "$program" >>"$work/$program.txt"
    done
    echo "round $round done"
done

median() { # file column
    sort -n -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
printf "%-26s %9s %9s %9s %12s %14s %9s %7s\n" program "map ms" "RSS MB" "PSS MB" \
    "idle CPU ms" "idle switches" "exit ms" status
for program in "${programs[@]}"; do
    file="$work/$program.txt"
    case "$program" in
    floor) label="floor (C, xcb)" ;;
    lemonbar) label="lemonbar, one line" ;;
    lintra0) label="lintra, 0 modules" ;;
    lintra10) label="lintra, 10 modules" ;;
    esac
    statuses=$(awk '{ print $7 }' "$file" | sort -u | tr '\n' ' ')
    printf "%-26s %9.2f %9.1f %9.1f %12.0f %14.0f %9.2f %7s\n" "$label" \
        "$(median "$file" 1)" "$(awk "BEGIN { print $(median "$file" 2) / 1024 }")" \
        "$(awk "BEGIN { print $(median "$file" 3) / 1024 }")" "$(median "$file" 4)" \
        "$(median "$file" 5)" "$(median "$file" 6)" "$statuses"
done
echo "(medians of $rounds; idle figures over $idle s; status: every exit status seen)"
