#!/usr/bin/env bash
# A 4K animation's first pass against libwebp's own decoder on the same machine: a 3840x2160 animated WebP
# made by ffmpeg's libwebp_anim (200 lossy frames at 20 a second, a 10 s loop) is read whole by libwebp's
# animation decoder (one thread, then its threads), then shown as the wallpaper by the built application
# on an Xvfb of one 1920x1080 screen, and of two. For each it prints the time to the first movement and
# the frames a second the first screen showed over the loop's first 10 s, and their ratio to libwebp's.
# Making the picture takes a few minutes; give one made before to skip it:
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

picture=${1:-}
if [[ -z $picture ]]; then
    picture=$work/anim-4k-200.webp
    ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=20 -frames:v 200 -c:v libwebp_anim \
        -loop 0 "$picture"
fi
echo "picture: $(basename "$picture"), $(($(stat -c %s "$picture") / 1000000)) MB"
reference=$("$build/bench/webp_anim_decode" "$picture")
echo "$reference"
alone=$(echo "$reference" | sed -n 's/.*one thread: .*, \([0-9.]*\) frames a second/\1/p')
threaded=$(echo "$reference" | sed -n 's/.*its threads: .*, \([0-9.]*\) frames a second/\1/p')

for screens in 1 2; do
    mkdir -p "$work/$screens"/{runtime,home,fb} && chmod 700 "$work/$screens/runtime"
    layout=(-screen 0 1920x1080x24)
    [[ $screens == 2 ]] && layout+=(-screen 1 1920x1080x24)
    Xvfb -displayfd 3 -br "${layout[@]}" -nolisten tcp -noreset -fbdir "$work/$screens/fb" \
        3>"$work/$screens/display" >"$work/$screens/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [[ -s $work/$screens/display ]] && break; sleep 0.1; done
    (
        export DISPLAY=":$(head -n 1 "$work/$screens/display")" QT_QPA_PLATFORM=xcb
        export XDG_RUNTIME_DIR=$work/$screens/runtime HOME=$work/$screens/home
        export XDG_CACHE_HOME=$HOME/cache XDG_CONFIG_HOME=$HOME/config XDG_DATA_HOME=$HOME/data
        export XDG_STATE_HOME=$HOME/state QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
        eval "$(dbus-launch --sh-syntax)"
        trap 'kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true' EXIT
        shown=$(TAVIMORA_BENCH_FBDIR=$work/$screens/fb \
            "$build/bench/animation_first_pass" "$build/Sources/tavimora/tavimora" "$picture" 10 25 || true)
        fps=$(echo "$shown" | sed -n 's/.*first 10 s: \([0-9.]*\) frames a second.*/\1/p')
        ratio=$(awk -v a="${fps:-0}" -v b="${alone:-0}" -v c="${threaded:-0}" \
            'BEGIN { if (b > 0 && c > 0) printf "%.2f of libwebp on one thread, %.2f of it with its threads", a / b, a / c }')
        echo "$screens screen(s): $shown; $ratio"
    )
    stop
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
