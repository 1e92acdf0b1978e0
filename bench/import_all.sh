#!/usr/bin/env bash
# Imports 200 pictures (1920x1080 JPEG) and 20 one-minute 1080p H.264 videos into a fresh library through
# the delegate's importAll, thumbnails included, under /usr/bin/time -v: total wall time, peak memory, and
# the program's own split of the time (hash, copy and index; picture thumbnails; video thumbnails in the
# background after importAll returned).
#
#   bench/import_all.sh [pictures, default 200] [videos, default 20] [seconds per video, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
pictures=${1:-200}
videos=${2:-20}
seconds=${3:-60}

"$root/tools/build" --target import_all >/dev/null 2>&1
program="$build/bench/import_all"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-import-all-XXXXXX")
trap 'rm -rf "$work"' EXIT
inputs="$work/inputs"
mkdir -p "$inputs"
# Every picture differs (the test pattern moves), so none is a duplicate of another.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$pictures" -q:v 3 "$inputs/picture-%03d.jpg"
# One clip encoded once; each video is a copy with its own metadata, so their contents differ.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$seconds" -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p "$work/clip.mp4"
for i in $(seq -w 1 "$videos"); do
    ffmpeg -v error -i "$work/clip.mp4" -c copy -metadata comment="copy $i" "$inputs/video-$i.mp4"
done
echo "inputs: $pictures pictures, $videos videos of ${seconds}s, $(du -sh "$inputs" | cut -f1)"
cat "$inputs"/* >/dev/null # from the page cache, as a second import would be

report="$work/time.txt"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} /usr/bin/time -v -o "$report" "$program" "$inputs" | grep -v '^open: \|^action: '
awk -F': ' '/Elapsed \(wall clock\)/ {print "wall " $2} /Maximum resident set size/ {print "peak RSS " $2 " KB"}
    /User time/ {print "user " $2 " s"} /System time/ {print "system " $2 " s"}' "$report"

# The same bytes through the coreutils, for scale: hashing alone, and copying to disk.
start=$(date +%s.%N)
sha256sum "$inputs"/* >/dev/null
hashed=$(date +%s.%N)
cp -r "$inputs" "$work/copy" && sync
copied=$(date +%s.%N)
awk -v a="$start" -v b="$hashed" -v c="$copied" \
    'BEGIN { printf "for scale: sha256sum %.1f s, cp and sync %.1f s\n", b - a, c - b }'
