#!/usr/bin/env bash
# One run of the figures animations and photos are judged by: a 4K animated WebP's first pass on one and
# two 1920x1080 screens against libwebp's own decoder reading the same file (bench/animation_first_pass.sh),
# then the application's peak memory (VmHWM) for the pictures it must keep under 400 MB, on two 1080p
# screens (bench/picture_memory.sh): the 108-megapixel progressive JPEGs sampled 4:2:0 and 4:4:4, the small
# progressive JPEG claiming 20000x15000, the 1080p WebP of 80 frames at 20 a second, the ten-minute 720p
# WebP, eight one-frame GIFs on 7680x4320 canvases imported at once, eight 24-megapixel progressive JPEGs
# handed over at once while the 1080p WebP plays, and eight three-frame GIFs on 7680x4320 canvases handed
# to a launch at once. Prints both, then the figures
# together. Takes about fifteen minutes; give a 4K WebP made before to skip making one:
#   bench/animations_and_photos.sh [seconds a picture, default 30] [picture.webp]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
picture=${2:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-animations-photos-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== first pass of a 4K animation"
"$root/bench/animation_first_pass.sh" ${picture:+"$picture"} | tee "$work/first-pass.txt"
echo
echo "== peak memory"
"$root/bench/picture_memory.sh" "$seconds" jpeg-progressive-420.jpg jpeg-progressive-444.jpg \
    jpeg-claiming.jpg webp-1080p-80.webp webp-720p-10min.webp import-8x-8k.gif \
    import-8x-24mp-progressive.jpg launch-8x-8k-3frame.gif | tee "$work/memory.txt"

echo
echo "== together"
grep -E '^libwebp' "$work/first-pass.txt" || true
grep -E '^[12] screen\(s\): ' "$work/first-pass.txt" || echo "first pass: no figures (see above)"
# The peaks, judged against 400 MB; a refusal said in words counts as kept.
awk '
    $2 ~ /^[0-9]+$/ { printf "%-26s peak %4d MB  %s\n", $1, $2, ($2 < 400 ? "under 400 MB" : "OVER 400 MB") }
    / refused/ && $2 !~ /^[0-9]+$/ { print }
' "$work/memory.txt"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
