#!/usr/bin/env bash
# An animation's pace on the screens people have, against libwebp's own decoder on the same machine: a
# 3840x2160 animated WebP made by ffmpeg's libwebp_anim (200 lossy frames at 20 a second, a 10 s loop) is
# read whole by libwebp's animation decoder (one thread, then its threads), then shown as the wallpaper by
# the built application on an Xvfb of one 1920x1080 screen, and of two; then ffmpeg's 2560x1440 and
# 3840x2160 WebPs each on a screen of their own size (the 4K one at scale factor 1 and 2) and on a 1080p
# screen. For each it prints the time to the first movement, the frames a second the first screen showed
# over the loop's first 10 s, the changes of the screen in the 25 s after the launch, their ratio to
# libwebp's and, for a larger screen, to the same file's changes on the 1080p screen in the same run.
# Making the pictures takes a few minutes; give a 4K one made before to skip making it:
#   bench/animation_first_pass.sh [picture.webp]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
"$root/tools/build" --target tavimora --target animation_first_pass --target webp_anim_decode >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-first-pass-XXXXXX")
pids=()
stop() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}
trap 'stop; rm -rf "$work"' EXIT

# ffmpeg's 200-frame WebP of SIZE in FILE.
make_picture() {
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$1:rate=20" -frames:v 200 -c:v libwebp_anim -loop 0 "$2"
}

# Prints libwebp's reading of PICTURE and keeps its frames a second on one thread and with its threads in
# `rates`, as "ONE THREADED".
reference() {
    local told
    told=$("$build/bench/webp_anim_decode" "$1")
    echo "$told"
    rates="$(echo "$told" | sed -n 's/.*one thread: .*, \([0-9.]*\) frames a second/\1/p') $(echo "$told" |
        sed -n 's/.*its threads: .*, \([0-9.]*\) frames a second/\1/p')"
}

# Shows PICTURE on an Xvfb of the SCREENS given after it (each WxH) at FACTOR (empty for none) and prints
# what animation_first_pass measured.
show() {
    local picture=$1 factor=$2
    shift 2
    local run=$work/run-$RANDOM
    mkdir -p "$run"/{runtime,home,fb} && chmod 700 "$run/runtime"
    local layout=() i=0
    for screen in "$@"; do
        layout+=(-screen "$i" "${screen}x24")
        i=$((i + 1))
    done
    Xvfb -displayfd 3 -br "${layout[@]}" -nolisten tcp -noreset -fbdir "$run/fb" \
        3>"$run/display" >"$run/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [[ -s $run/display ]] && break; sleep 0.1; done
    (
        export DISPLAY=":$(head -n 1 "$run/display")" QT_QPA_PLATFORM=xcb
        unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
        [[ -n $factor ]] && export QT_SCALE_FACTOR=$factor
        export XDG_RUNTIME_DIR=$run/runtime HOME=$run/home
        export XDG_CACHE_HOME=$HOME/cache XDG_CONFIG_HOME=$HOME/config XDG_DATA_HOME=$HOME/data
        export XDG_STATE_HOME=$HOME/state QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
        eval "$(dbus-launch --sh-syntax)"
        trap 'kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true' EXIT
        TAVIMORA_BENCH_FBDIR=$run/fb \
            "$build/bench/animation_first_pass" "$build/Sources/tavimora/tavimora" "$picture" 10 25 || true
    )
    stop
}

# "A of libwebp on one thread, B of it with its threads" for SHOWN's first 10 s and REFERENCE.
against() {
    local fps
    fps=$(echo "$1" | sed -n 's/.*first 10 s: \([0-9.]*\) frames a second.*/\1/p')
    awk -v a="${fps:-0}" -v r="$2" 'BEGIN { split(r, l, " ");
        if (l[1] > 0 && l[2] > 0) printf "%.2f of libwebp on one thread, %.2f of it with its threads", a / l[1], a / l[2] }'
}

changes() { echo "$1" | sed -n 's/.*, \([0-9]*\) changes$/\1/p'; }

picture=${1:-}
if [[ -z $picture ]]; then
    picture=$work/anim-3840x2160.webp
    make_picture 3840x2160 "$picture"
fi
echo "picture: $(basename "$picture"), $(($(stat -c %s "$picture") / 1000000)) MB"
reference "$picture"
fourK=$rates
for screens in 1 2; do
    layout=(1920x1080)
    [[ $screens == 2 ]] && layout+=(1920x1080)
    shown=$(show "$picture" "" "${layout[@]}")
    echo "$screens screen(s): $shown; $(against "$shown" "$fourK")"
done

# A larger screen against a 1080p one, each with the file of the larger screen's size.
for size in 2560x1440 3840x2160; do
    file=$work/anim-$size.webp
    if [[ $size == 3840x2160 ]]; then
        file=$picture
        told=$fourK
    else
        make_picture "$size" "$file"
        reference "$file"
        told=$rates
    fi
    onFullHd=$(show "$file" "" 1920x1080)
    echo "$size picture on 1920x1080: $onFullHd; $(against "$onFullHd" "$told")"
    factors=("")
    [[ $size == 3840x2160 ]] && factors+=(2)
    for factor in "${factors[@]}"; do
        shown=$(show "$file" "$factor" "$size")
        ratio=$(awk -v a="$(changes "$shown")" -v b="$(changes "$onFullHd")" \
            'BEGIN { if (b > 0) printf "%.2f of the changes on 1080p", a / b }')
        echo "$size picture on $size${factor:+ at $factor}: $shown; $(against "$shown" "$told"); $ratio"
    done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
