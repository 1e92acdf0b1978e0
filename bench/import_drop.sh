#!/usr/bin/env bash
# Drops many small pictures (default 5,000 PNGs of 64x64, each different) on the main window of a fresh
# library under Xvfb, through the window's drop handler, and sets the import's wall time beside sha256sum
# plus cp (and sync) of the same files, alternating, best of the rounds. Prints the main thread's longest
# stall during the import, the index writes, and the import's time as a multiple of the coreutils pair.
#
#   bench/import_drop.sh [pictures, default 5000] [rounds, default 2]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
count=${1:-5000}
rounds=${2:-2}
"$root/tools/build" --target import_drop >/dev/null
program="$build/bench/import_drop"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-import-drop-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -br -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home,pictures} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CACHE_HOME=$work/home/cache
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}

# Every picture differs: the test pattern moves from frame to frame.
ffmpeg -v error -f lavfi -i "testsrc2=size=64x64:rate=25" -frames:v "$count" "$work/pictures/p-%05d.png"
echo "inputs: $count pictures, $(du -sh "$work/pictures" | cut -f1)"
cat "$work"/pictures/* >/dev/null # all from the page cache

seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f\n", s }'; }
best_core=""
best_import=""
for ((r = 1; r <= rounds; r++)); do
    rm -rf "$work/copy"
    /usr/bin/time -v -o "$work/sha.txt" sh -c 'sha256sum "$1"/* >/dev/null' sh "$work/pictures"
    /usr/bin/time -v -o "$work/cp.txt" sh -c 'cp -r "$1" "$2" && sync' sh "$work/pictures" "$work/copy"
    core=$(awk -v a="$(seconds "$work/sha.txt")" -v b="$(seconds "$work/cp.txt")" 'BEGIN { printf "%.2f", a + b }')
    /usr/bin/time -v -o "$work/import.txt" "$program" "$work/pictures" >"$work/out.txt" 2>"$work/err.txt" || {
        cat "$work/err.txt" >&2; exit 1; }
    import=$(seconds "$work/import.txt")
    printf "round %d: sha256sum %s s + cp and sync %s s = %s s; tavimora (whole run) %s s, peak %s KB\n" "$r" \
        "$(seconds "$work/sha.txt")" "$(seconds "$work/cp.txt")" "$core" "$import" \
        "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/import.txt")"
    grep -v -E '^(open|action|menu|window): ' "$work/out.txt" | sed 's/^/    /'
    grep -E '^open: [0-9]+ file' "$work/out.txt" | sed 's/^/    /' || true
    if [[ -z $best_core ]] || awk -v a="$core" -v b="$best_core" 'BEGIN { exit !(a < b) }'; then best_core=$core; fi
    ms=$(sed -n 's/^import \([0-9]*\) ms.*/\1/p' "$work/out.txt")
    drop=$(awk -v m="$ms" 'BEGIN { printf "%.2f", m / 1000 }')
    if [[ -z $best_import ]] || awk -v a="$drop" -v b="$best_import" 'BEGIN { exit !(a < b) }'; then best_import=$drop; fi
done
awk -v c="$best_core" -v i="$best_import" 'BEGIN {
    printf "best: drop to every item in the library %.2f s; sha256sum + cp and sync %.2f s; import / coreutils = %.2fx\n", i, c, i / c }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
