#!/usr/bin/env bash
# The application's peak memory and time to first movement for each large or long picture as the
# wallpaper (an 8K WebP of 200 frames, a 4K GIF of 600, a 1080p WebP of 10,000, a GIF whose frames claim
# 65535x65535 pixels, a 4K WebP of 166 MB, a one-frame GIF on a 14406x4320 canvas, a 108-megapixel JPEG, a
# 1080p WebP of 80 frames at 20 a second, a ten-minute 720p WebP, 108-megapixel progressive JPEGs sampled
# 4:2:0 and 4:4:4, a small progressive JPEG claiming 20000x15000) and for eight pictures on 8K canvases, the
# three progressive JPEGs, and eight three-frame GIFs on 8K canvases, imported at once, and eight 24-megapixel
# progressive JPEGs handed over at once while the 1080p WebP plays, on an Xvfb with two 1080p screens. The pictures are made
# with ffmpeg, copied frames and libjpeg; about 600 MB of disk while it runs. For an animation it also gives
# the frames the first screen showed each second once it moved. ffmpeg's own encoder's 4K and 8K WebPs
# (webp-4k-ffmpeg.webp, webp-8k-ffmpeg.webp) show how its partial frames fare; TAVIMORA_BENCH_SCREENS gives
# other screens ("3840x2160" for one 4K screen). On fewer cores, as CI has:
#   taskset -c 0,1 bench/picture_memory.sh 100 webp-8k-200.webp
#
#   bench/picture_memory.sh [seconds a picture, default 30] [name…]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-30}
shift || true
"$root/tools/build" --target tavimora --target picture_memory >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-picture-memory-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/{runtime,home,pictures,fb} && chmod 700 "$work/runtime"
# The screens, WxH each, one X screen each: two 1080p ones unless TAVIMORA_BENCH_SCREENS names others.
layout=()
for screen in ${TAVIMORA_BENCH_SCREENS:-1920x1080 1920x1080}; do
    layout+=(-screen "$((${#layout[@]} / 3))" "${screen}x24")
done
Xvfb -displayfd 3 -br "${layout[@]}" -nolisten tcp -noreset -fbdir "$work/fb" \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CACHE_HOME=$work/home/cache
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

TAVIMORA_BENCH_FBDIR=$work/fb \
    "$build/bench/picture_memory" "$build/Sources/tavimora/tavimora" "$work/pictures" "$seconds" "$@"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
