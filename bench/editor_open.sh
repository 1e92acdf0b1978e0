#!/usr/bin/env bash
# The crop and trim editor under Xvfb: the time from opening it to its first picture for a 4000x3000 JPEG
# and for a 1080p H.264 clip, the time from the last target of a fast trim drag to its frame, side by side
# with ffmpeg taking that one frame from the command line, and the editor's peak memory (max RSS from
# /usr/bin/time). Each figure is the median of several runs; min and max beside it.
# Run from the repository: bench/editor_open.sh [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
runs=${1:-5}

[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
"$root/tools/build" --target editor_open >/dev/null 2>&1 || { echo "editor_open: the build failed" >&2; exit 1; }
open=$build/bench/editor_open

source "$root/bench/clip-on-xvfb.sh"
photo=$work/photo-4000x3000.jpg
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 -q:v 3 "$photo"

# median, min and max of numbers on standard input
stats() { sort -n | awk '{a[NR]=$1} END {printf "%8.1f %8.1f %8.1f", a[int((NR+1)/2)], a[1], a[NR]}'; }

# name, figure key, then the command: runs it $runs times and prints the figure and the peak memory.
measure() {
    local name=$1 key=$2
    shift 2
    : >"$work/figures" ; : >"$work/rss"
    for _ in $(seq "$runs"); do
        /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>/dev/null || true
        awk -v k="$key" '$1 == k {print $2}' "$work/out.txt" >>"$work/figures"
        awk -F: '/Maximum resident/ {print $2 / 1024}' "$work/time.txt" >>"$work/rss"
    done
    printf "%-42s %s ms   peak %s MiB\n" "$name" "$(stats <"$work/figures")" "$(stats <"$work/rss")"
}

# The drag ends at 90 % of the end slider: 0.9 of the 10 s clip.
last=9.0
ffmpeg_frame() {
    local start end
    start=$(date +%s%N)
    ffmpeg -hide_banner -loglevel error -y -ss "$last" -i "$clip" -frames:v 1 "$work/frame.png"
    end=$(date +%s%N)
    echo "ms $(( (end - start) / 1000000 ))"
}
export -f ffmpeg_frame
export last clip work

echo "editor_open.sh: $runs runs each; columns: median, min, max; load $(cut -d' ' -f1-3 /proc/loadavg)"
measure "first picture, 4000x3000 JPEG" picture "$open" "$photo" image
measure "first picture, 1080p30 H.264 clip" picture "$open" "$clip" video
measure "last drag target to its frame" drag-last "$open" "$clip" video --drag
measure "ffmpeg -ss $last -i clip -frames:v 1" ms bash -c ffmpeg_frame
