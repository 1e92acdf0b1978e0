#!/usr/bin/env bash
# CPU time and peak memory of playing one 1080p30 H.264 clip on a loop for 20 s under Xvfb, side by side:
# this engine on one screen, on two screens sharing one decoder, decoding only, and mpv (software OpenGL,
# and decoding only). Run from the repository: bench/video_cpu.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-20}

command -v mpv >/dev/null || { apt-get update -qq && apt-get install -y -qq mpv >/dev/null; }
[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
"$root/tools/build" --target video_show >/dev/null 2>&1 || { echo "video_cpu: the build failed" >&2; exit 1; }
show=$build/bench/video_show

work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
xvfb_pid=""
cleanup() {
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

clip=$work/clip-1080p30.mp4
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$clip"

display=95
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -screen 1 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

xvfb_ticks() { awk '{print $14 + $15}' "/proc/$xvfb_pid/stat"; }
ticks=$(getconf CLK_TCK)

# name, then the command; prints one row of the table.
measure() {
    local name=$1
    shift
    local before after
    before=$(xvfb_ticks)
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || true
    after=$(xvfb_ticks)
    local user sys rss
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    printf '%-28s %8.2f s %6.0f %% %8.0f MB %8.2f s\n' "$name" "$(echo "$user + $sys" | bc)" \
        "$(echo "($user + $sys) * 100 / $seconds" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
        "$(echo "($after - $before) / $ticks" | bc -l)"
    grep -h "video_show:" "$work/out.txt" >&2 || true
}

echo "1080p30 H.264 clip looping for $seconds s under Xvfb (llvmpipe); CPU = user + system of the process"
printf '%-28s %10s %8s %11s %10s\n' "run" "CPU" "of 1 core" "peak RSS" "X server"
measure "engine, one screen" "$show" "$clip" --screens 1 --seconds "$seconds"
measure "engine, two screens, shared" "$show" "$clip" --screens 2 --seconds "$seconds"
measure "engine, decode only" "$show" "$clip" --decode-only --seconds "$seconds"
measure "mpv --vo=gpu --gpu-sw=yes" timeout -s INT "$seconds" mpv --no-config --really-quiet --vo=gpu --gpu-sw=yes \
    --loop=inf --fs --no-audio "$clip"
measure "mpv --vo=null (decode only)" timeout -s INT "$seconds" mpv --no-config --really-quiet --vo=null \
    --loop=inf --no-audio "$clip"
