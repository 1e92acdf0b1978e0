#!/usr/bin/env bash
# The library page over a generated library (2,000 items and thumbnails by default) under Xvfb: first
# paint after choosing the page, frame times while scrolling to the bottom and while typing a search word,
# and resident memory above the empty library; then the whole run under /usr/bin/time -v.
#
#   bench/library_page.sh [items, default 2000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
"$root/tools/build" --target library_page >/dev/null

work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
xvfb_pid=""
cleanup() {
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/time -v -o "$work/time.txt" "$build/bench/library_page" "${1:-2000}"
awk -F': ' '/Elapsed \(wall clock\)/ {print "wall " $2} /Maximum resident set size/ {print "peak RSS " $2 " KB"}' \
    "$work/time.txt"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
