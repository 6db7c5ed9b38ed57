#!/bin/bash
# The start-up benchmark on X11: how long lintra takes from exec to its window being mapped,
# and with its stock modules to its first complete picture (their text drawn), beside the
# floors (floor.c: the least a C client of xcb does to map a window; floor_cxx.cpp: the same
# built with g++, with one idle std::thread; floor_text.c: a C client that shows a line of
# text, doing one step after the other what lintra does: xcb, fontconfig's configuration, the
# default face with FreeType, the glyphs blended and put) and the peers lemonbar and polybar
# (when they are installed), on one private Xvfb (1280 x 800) with no window manager; also
# memory, the cost of sitting idle, and the exit after SIGTERM.
#
#   bench/x11/startup.sh                            200 rounds, 3 of them idle rounds of 10 s
#   ROUNDS=500 IDLE_ROUNDS=5 IDLE=10 BUILD=build-release bench/x11/startup.sh
#   ROUNDS=5 IDLE_ROUNDS=1 IDLE=1 bench/x11/startup.sh              a quick smoke run
#   VARIANTS="before=build-before/lintra after=build-after/lintra" bench/x11/startup.sh
#
# Programs: the floor, the C++ floor, the text floor, lemonbar and polybar (bench/x11/
# polybar.ini: the time and the network module's "↓? ↑?", dark on grey in DejaVu Sans at 12
# pixels, as lintra's stock text is), lintra of BUILD with 0 modules, with 10 small ones
# (MODULE, the swatch example, copied ten times) and with the stock modules of BUILD (when it
# has them; battery declines without a battery), and every variant named in VARIANTS as
# NAME=PATH to another build's lintra, also with 0 and 10 modules (MODULE from that build's
# own examples or modules folder when it has one) and with that build's stock modules when it
# has them, so that the before and after of one change are measured in one run. Each lintra runs
# from a folder of its own with a copy of the executable, which finds its kit by its build's
# RUNPATH.
#
# Rounds are interleaved: every round runs every program once, in an order shuffled anew,
# after a warm-up round that is not counted. measure.c, the launcher, forks and execs each
# program itself and times it to the first MapNotify, and those that show text to their first
# complete picture (it reads the window's pixels back until the count of the text's colour
# holds still); it says at its top what each figure is. Per program the report gives the
# median start-up, its ratio to the floor, the median per-round difference to the floor with
# a 95 % interval (bootstrap over rounds), resident and proportional memory, idle wake-ups
# (context switches of every thread over IDLE seconds; 0 is the goal), CPU while idle, and
# the exit time after SIGTERM with the statuses seen; then the first complete pictures beside
# the text floor's. Each variant is then compared with the same number of modules on BUILD,
# round by round. RAW=file keeps every run's figures.
#
# Needs BUILD's lintra and examples/MODULE.so (or modules/MODULE.so), Xvfb, cc and g++, and
# the headers of libxcb, fontconfig and FreeType.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
rounds=${ROUNDS:-200}
idle_rounds=${IDLE_ROUNDS:-3}
idle=${IDLE:-10}
module=${MODULE:-swatch}
variants=${VARIANTS:-}

# MODULE is an example (build/examples/) or a stock module (build/modules/).
module_of() { # build-folder
    if [ -f "$1/examples/$module.so" ]; then echo "$1/examples/$module.so"; else echo "$1/modules/$module.so"; fi
}
if [ ! -x "$build/lintra" ] || [ ! -f "$(module_of "$build")" ]; then
    echo "startup.sh: $build/lintra or $(module_of "$build") is missing; build first" >&2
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
cc -O2 -o "$work/floor_text" bench/x11/floor_text.c \
    $(pkg-config --cflags --libs xcb fontconfig freetype2)
g++ -O2 -std=c++20 -pthread -o "$work/floor_cxx" bench/x11/floor_cxx.cpp \
    $(pkg-config --cflags --libs xcb)
cc -O2 -o "$work/measure" bench/x11/measure.c $(pkg-config --cflags --libs xcb)

# bar name lintra build-folder count: a folder for one lintra with count modules, as a line
# of the targets.
targets="$work/targets"
: >"$targets"
target() { # name label base input picture program [argument...]
    local IFS=$'\t'
    echo "$*" >>"$targets"
}
# The stock modules' text, and that of the text floor and the peers.
text=282828
bar() {
    local folder="$work/$1-$5"
    mkdir -p "$folder/modules"
    cp "$3" "$folder/lintra"
    if LD_TRACE_LOADED_OBJECTS=1 "$folder/lintra" | grep -q "not found"; then
        echo "startup.sh: $3 does not find its libraries from another folder" >&2
        exit 1
    fi
    local module_file
    module_file="$(module_of "$4")"
    [ -f "$module_file" ] || module_file="$(module_of "$build")"
    for i in $(seq -w 1 "$5"); do
        cp "$module_file" "$folder/modules/$module$i.so"
    done
    target "$1-$5" "$2, $5 modules" "$6" - - "$folder/lintra"
}
# stock name label lintra-program base: that lintra with the stock modules of its build, when
# it has them, timed to its first complete picture.
stock() {
    local stock=("$(dirname "$3")"/modules/[0-9][0-9]-*.so)
    [ -f "${stock[0]}" ] || return 0
    mkdir -p "$work/$1-stock/modules"
    cp "$3" "$work/$1-stock/lintra"
    cp "${stock[@]}" "$work/$1-stock/modules/"
    target "$1-stock" "$2, ${#stock[@]} stock modules" "$4" - "$text" "$work/$1-stock/lintra"
}

target floor "floor (C, xcb)" - - - "$work/floor"
target floor_cxx "C++ floor (g++, 2 threads)" - - - "$work/floor_cxx"
target floor_text "text floor (C, xcb, FreeType)" - - "$text" "$work/floor_text"
# lemonbar ends at the end of its input: the launcher holds the pipe open.
if command -v lemonbar >/dev/null; then
    target lemonbar "lemonbar, one line" - hi "$text" "$(command -v lemonbar)" -g 200x20+0+0 \
        -F "#$text" -B "#d8d8d8"
fi
if command -v polybar >/dev/null; then
    target polybar "polybar, time and text" - - "$text" "$(command -v polybar)" \
        -c bench/x11/polybar.ini -q bar
fi
for count in 0 10; do
    bar lintra lintra "$build/lintra" "$build" "$count" -
done
# The stock modules, when BUILD has them: the bar as it is installed.
stock lintra lintra "$build/lintra" lintra-0
for variant in $variants; do
    name=${variant%%=*}
    path=${variant#*=}
    [ -x "$path" ] || { echo "startup.sh: variant $name: $path is no program" >&2; exit 1; }
    for count in 0 10; do
        bar "$name" "$name" "$path" "$(dirname "$path")" "$count" "lintra-$count"
    done
    stock "$name" "$name" "$path" "$([ -d "$work/lintra-stock" ] && echo lintra-stock || echo -)"
done
command -v lemonbar >/dev/null || echo "lemonbar is not installed: measured without it"
command -v polybar >/dev/null || echo "polybar is not installed: measured without it"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "startup.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export NELK_DISPLAY=x11

echo "$(wc -l <"$targets") programs, $rounds rounds on Xvfb $DISPLAY (1280 x 800)," \
    "$idle_rounds idle rounds of $idle s"
"$work/measure" "$rounds" "$idle_rounds" "$idle" "$targets" ${RAW:+"$RAW"}
