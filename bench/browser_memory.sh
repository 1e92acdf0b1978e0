#!/usr/bin/env bash
# Resident memory of the application-side process tree around the in-app browser: before it opens,
# while a loopback page plays a 1080p clip, and 5 s after it closed. Builds bench/browser_memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
"$root/tools/build" --target browser_memory >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 -pix_fmt yuv420p \
    -movflags +faststart "$work/clip.mp4"
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/browser_memory" "$work/clip.mp4" "${1:-15}"
