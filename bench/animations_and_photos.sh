#!/usr/bin/env bash
# One run of the figures animations and photos are judged by: a 4K animated WebP's first pass on one and
# two 1920x1080 screens, and ffmpeg's 1440p and 4K WebPs on screens of their own size (4K also at factor 2)
# against a 1080p one, beside libwebp's own decoder reading the same file (bench/animation_first_pass.sh),
# then the application's peak memory (VmHWM) for the pictures it must keep under 400 MB, on two 1080p
# screens (bench/picture_memory.sh): the 108-megapixel progressive JPEGs sampled 4:2:0 and 4:4:4, the small
# progressive JPEG claiming 20000x15000, the 1080p WebP of 80 frames at 20 a second, the ten-minute 720p
# WebP, ffmpeg's 4K and 8K WebPs (and its 4K one on one 4K screen), eight one-frame GIFs on 7680x4320
# canvases imported at once, eight 24-megapixel progressive JPEGs
# handed over at once while the 1080p WebP plays, and eight three-frame GIFs on 7680x4320 canvases handed
# to a launch at once; then the seamless loop of a 720p clip whose picture starts 23 ms after the file does
# (an MPEG-TS recording copied into MP4), its frames counted against the 2N-1 due. Prints each, then the
# figures together. Takes about fifteen minutes; give a 4K WebP made before to skip making one:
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
    jpeg-claiming.jpg webp-1080p-80.webp webp-720p-10min.webp webp-4k-ffmpeg.webp webp-8k-ffmpeg.webp \
    import-8x-8k.gif import-8x-24mp-progressive.jpg launch-8x-8k-3frame.gif | tee "$work/memory.txt"
echo "== peak memory on one 3840x2160 screen"
TAVIMORA_BENCH_SCREENS=3840x2160 "$root/bench/picture_memory.sh" "$seconds" webp-4k-ffmpeg.webp |
    sed 's/^webp-4k-ffmpeg.webp /webp-4k-ffmpeg-on-4k     /' | tee -a "$work/memory.txt"

echo
echo "== a seamless loop of a clip whose picture starts 23 ms after the file"
"$root/tools/build" --target pingpong_build >/dev/null 2>&1 || { echo "loop: the build failed" >&2; exit 1; }
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine -t 10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -f mpegts "$work/recording.ts"
ffmpeg -hide_banner -loglevel error -y -i "$work/recording.ts" -c copy "$work/recording.mp4"
count_frames() {
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
late=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$work/recording.mp4" |
    sort -g | head -n 1)
frames=$(count_frames "$work/recording.mp4")
# 256 MiB gives segments of about 3.9 s: three backwards pieces, two places where they meet.
XDG_CACHE_HOME=$work/cache "${TAVIMORA_BUILD_DIR:-$root/build}/bench/pingpong_build" "$work/recording.mp4" \
    "$work/loop" 256 >"$work/loop-build.txt" 2>&1 || { cat "$work/loop-build.txt" >&2; exit 1; }
shown=$(count_frames "$(ls "$work"/loop/cache/pingpong/*.mp4)")
echo "loop: picture from $late s, $frames frames, copy of $shown frames, $((2 * frames - 1)) due" |
    tee "$work/loop.txt"

echo
echo "== together"
grep -E '^libwebp' "$work/first-pass.txt" || true
grep -E '^([12] screen\(s\)|[0-9]+x[0-9]+ picture on [^:]*): ' "$work/first-pass.txt" ||
    echo "first pass: no figures (see above)"
# The peaks, judged against 400 MB; a refusal said in words counts as kept.
awk '
    $2 ~ /^[0-9]+$/ { printf "%-26s peak %4d MB  %s\n", $1, $2, ($2 < 400 ? "under 400 MB" : "OVER 400 MB") }
    / refused/ && $2 !~ /^[0-9]+$/ { print }
' "$work/memory.txt"
awk '{ print $0 ($(NF - 1) == $(NF - 3) ? "  each frame once" : "  NOT 2N-1") }' "$work/loop.txt"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
