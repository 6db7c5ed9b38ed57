#!/bin/bash
# Start-up, memory, idle cost and exit of lintra on Wayland, side by side with the floor (a
# minimal layer-shell client in C, floor.c), on one private headless sway, runs interleaved.
#
#   bench/wayland/startup.sh            medians of 5 rounds, 10 idle seconds each
#   ROUNDS=3 IDLE=5 BUILD=build bench/wayland/startup.sh
#
# Needs a built build/lintra with build/examples/swatch.so and the stock modules in
# build/modules/, sway, a C compiler, libwayland's headers, wayland-scanner and the layer
# shell's XML (scripts/lib.sh installs them). As root, sway runs as nobody.
#
# How the moments are timed: the kit's Wayland display, and the floor, append the time of
# their first commit with a buffer and of their first frame callback to the file that
# NELK_WAYLAND_TRACE names (read once at connect; unset, it costs nothing). measure.c starts
# each program with that variable and reads the file.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
rounds=${ROUNDS:-5}
idle=${IDLE:-10}
module=${MODULE:-swatch}

# MODULE is an example (build/examples/) or a stock module (build/modules/).
module_file="$build/examples/$module.so"
[ -f "$module_file" ] || module_file="$build/modules/$module.so"
if [ ! -x "$build/lintra" ] || [ ! -f "$module_file" ]; then
    echo "startup.sh: $build/lintra or $module_file is missing; build first" >&2
    exit 1
fi
work=$(mktemp -d)
chmod 755 "$work"
sway=""
cleanup() {
    [ -n "$sway" ] && kill "$sway" 2>/dev/null && wait "$sway" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

layer_xml=$(ls -d /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable \
    | sort -V | tail -n1)/wlr-layer-shell-unstable-v1.xml
xdg_xml=$(pkg-config --variable=pkgdatadir wayland-protocols)/stable/xdg-shell/xdg-shell.xml
scanner=$(pkg-config --variable=wayland_scanner wayland-scanner)
"$scanner" client-header "$layer_xml" "$work/wlr-layer-shell-unstable-v1-client-protocol.h"
"$scanner" private-code "$layer_xml" "$work/layer-shell.c"
"$scanner" private-code "$xdg_xml" "$work/xdg-shell.c"
cc -O2 -I"$work" -o "$work/floor" bench/wayland/floor.c "$work/layer-shell.c" "$work/xdg-shell.c" \
    $(pkg-config --cflags --libs wayland-client)
cc -O2 -o "$work/measure" bench/wayland/measure.c
mkdir -p "$work/lintra0/modules" "$work/lintra10/modules"
cp "$build/lintra" "$work/lintra0/lintra"
cp "$build/lintra" "$work/lintra10/lintra"
for i in 01 02 03 04 05 06 07 08 09 10; do
    cp "$module_file" "$work/lintra10/modules/$module$i.so"
done
# The bar as installed: the stock modules, text included.
mkdir -p "$work/stock/modules"
cp "$build/lintra" "$work/stock/lintra"
cp "$build"/modules/[0-9][0-9]-*.so "$work/stock/modules/"
# The kit as it was at the start, which every run loads (LD_LIBRARY_PATH goes before the
# executables' search path into $build): a build of $build meanwhile (scripts/test builds
# build/) would otherwise put a new kit under the copies of the old executable and modules,
# and such a mix can crash (exit 139).
mkdir -p "$work/kit"
cp -a "$build"/platform/libnelk.so* "$build"/platform/nelk "$work/kit/"

runtime="$work/runtime"
mkdir -m 0700 "$runtime"
cat >"$runtime/config" <<CONFIG
xwayland disable
output HEADLESS-1 mode 640x480 position 0 0
default_border none
focus_follows_mouse no
CONFIG
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$runtime" "$runtime/config"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$runtime/config" \
    >/dev/null 2>&1 &
sway=$!
for _ in $(seq 100); do
    [ -S "$runtime/wayland-1" ] && break
    sleep 0.05
done
[ -S "$runtime/wayland-1" ] || { echo "startup.sh: sway did not start" >&2; exit 1; }
export WAYLAND_DISPLAY="$runtime/wayland-1"
export LD_LIBRARY_PATH="$work/kit${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export NELK_DISPLAY=wayland
unset DISPLAY

programs=(floor lintra0 lintra10 stock)
run() {
    case "$1" in
    floor) "$work/measure" "$idle" "$work/floor" </dev/null ;;
    lintra0) "$work/measure" "$idle" "$work/lintra0/lintra" </dev/null ;;
    lintra10) "$work/measure" "$idle" "$work/lintra10/lintra" </dev/null ;;
    stock) "$work/measure" "$idle" "$work/stock/lintra" </dev/null ;;
    esac
}

echo "$rounds rounds of ${#programs[@]} programs on a headless sway (640 x 480), $idle idle seconds each"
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
printf "%-26s %10s %9s %9s %9s %12s %14s %9s %7s\n" program "commit ms" "frame ms" "RSS MB" \
    "PSS MB" "idle CPU ms" "idle switches" "exit ms" status
for program in "${programs[@]}"; do
    file="$work/$program.txt"
    case "$program" in
    floor) label="floor (C, layer shell)" ;;
    lintra0) label="lintra, 0 modules" ;;
    lintra10) label="lintra, 10 modules" ;;
    stock) label="lintra, stock modules" ;;
    esac
    statuses=$(awk '{ print $8 }' "$file" | sort -u | tr '\n' ' ')
    printf "%-26s %10.2f %9.2f %9.1f %9.1f %12.0f %14.0f %9.2f %7s\n" "$label" \
        "$(median "$file" 1)" "$(median "$file" 2)" \
        "$(awk "BEGIN { print $(median "$file" 3) / 1024 }")" \
        "$(awk "BEGIN { print $(median "$file" 4) / 1024 }")" "$(median "$file" 5)" \
        "$(median "$file" 6)" "$(median "$file" 7)" "$statuses"
done
echo "(medians of $rounds; idle figures over $idle s; status: every exit status seen, early-N"
echo " for a program that had ended by itself with N before the SIGTERM)"
