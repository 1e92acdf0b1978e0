#!/usr/bin/env bash
# Does the wallpaper keep moving while files are imported? A running Tavimora shows a clip whose every
# frame has another colour; a second launch on the same settings hands it 8 files of about 280 MB each.
# first_pixel --watch samples a corner pixel of the root window meanwhile and prints the longest stretch in
# which it stood still; the same watch runs over an idle stretch as the baseline. The import's wall time
# (until all 8 copies are among the library's items, not only in its staging folder) is set beside
# sha256sum and cp+sync of the same bytes.
#
#   bench/import_freeze.sh [MB per file, default 280]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
megabytes=${1:-280}
"$root/tools/build" --target tavimora --target first_pixel >/dev/null

work=$(mktemp -d /tmp/tavimora-import-freeze.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -br -screen 0 1920x1080x24 -screen 1 1920x1080x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home,files,copies} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state
export XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
# The two launches find each other on a private session bus.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
    read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS=$address; bus_pid=$pid"; })"
pids+=("$bus_pid")

# A wallpaper whose middle pixel changes at every frame.
ffmpeg -v error -f lavfi -i "color=c=red:size=1280x720:rate=30,hue=h=t*120" -t 6 -c:v libx264 \
    -preset veryfast -pix_fmt yuv420p "$work/moving.mp4"
# Eight playable clips, each padded with its own random bytes to the size asked for. They change colour at
# every frame too: the import shows the first of them, and that switch is part of what is measured.
ffmpeg -v error -f lavfi -i "color=c=blue:size=640x360:rate=30,hue=h=t*150" -t 2 -c:v libx264 \
    -preset veryfast -pix_fmt yuv420p -movflags +faststart "$work/seed.mp4"
for i in $(seq 8); do
    cp "$work/seed.mp4" "$work/files/import-$i.mp4"
    head -c "${megabytes}M" /dev/urandom >>"$work/files/import-$i.mp4"
done
files=("$work"/files/*.mp4)
total=$(du -cm "${files[@]}" | tail -1 | cut -f1)

app=$build/Sources/tavimora/tavimora
args=(--settings "$work/settings.json" --library "$work/library" --state "$work/state")
"$app" "${args[@]}" --wallpaper "$work/moving.mp4" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
for _ in $(seq 300); do grep -q '^decoders: ' "$work/app.log" 2>/dev/null && break; sleep 0.1; done
sleep 2
probe=$build/bench/first_pixel
# A corner pixel: the second launch opens the window in the middle of the screen.
idle=$("$probe" --at 24 24 --watch 5 -- sleep 5 | cut -d' ' -f1)

sync; echo 3 | tee /proc/sys/vm/drop_caches >/dev/null 2>&1 || true
start=$(date +%s.%N)
count_copies() { find "$work/library/items" -type f -name '*.mp4' -size +$((megabytes / 2))M 2>/dev/null | wc -l; }
(
    while (($(count_copies) < 8)); do sleep 0.05; done
    echo "$(date +%s.%N) - $start" | bc >"$work/import-seconds"
) &
watcher=$!
pids+=("$watcher")
read -r still still_from < <("$probe" --at 24 24 --watch 40 -- "$app" "${args[@]}" "${files[@]}")
wait "$watcher" 2>/dev/null || true
import=$(cat "$work/import-seconds" 2>/dev/null || echo none)

sync; echo 3 | tee /proc/sys/vm/drop_caches >/dev/null 2>&1 || true
sha=$( { /usr/bin/time -f %e sha256sum "${files[@]}" >/dev/null; } 2>&1 | tail -1)
sync; echo 3 | tee /proc/sys/vm/drop_caches >/dev/null 2>&1 || true
copy=$( { /usr/bin/time -f %e sh -c 'cp "$@" "'"$work/copies"'" && sync' sh "${files[@]}"; } 2>&1 | tail -1)

echo "8 files, $total MB in all, handed to a running Tavimora showing a moving 720p clip on two Xvfb screens"
echo "longest still stretch of the wallpaper: idle ${idle} s, during the import ${still} s from ${still_from} s after the second launch (sampled every ~2 ms + X round trip)"
echo "import until all 8 are in the library: ${import} s; sha256sum ${sha} s; cp+sync ${copy} s"
[[ $import != none ]] && awk -v i="$import" -v s="$sha" -v c="$copy" \
    'BEGIN { printf "import / sha256sum %.2fx, import / cp+sync %.2fx\n", i / s, i / c }'
grep -E '^(open|library|window)' "$work/app.log" | tail -4 || true
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
