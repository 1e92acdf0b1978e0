#!/usr/bin/env bash
# Time from the request to open the main window (what the tray's "Open Tavimora…" and a second launch's
# request call) to its first paint, cold and warm, and the resident memory the shown window adds, on a
# delegate with a library of pictures, under Xvfb with openbox. Run from the repository:
# bench/window_open.sh [items]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
items=${1:-40}

"$root/tools/build" --target window_open >/dev/null 2>&1 || { echo "window_open: the build failed" >&2; exit 1; }

work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
xvfb_pid=""
cleanup() {
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 "$work/picture.png"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -screen 1 1280x1024x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_STATE_HOME=$work/home/state
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
dbus-run-session -- bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    sleep 0.5
    "$@"
    status=$?
    kill %1 2>/dev/null
    exit $status
' bench "$build/bench/window_open" "$work/picture.png" --items "$items"
