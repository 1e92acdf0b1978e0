#!/usr/bin/env bash
# CPU time and peak memory of making a forwards-and-backwards copy of generated 1080p30 H.264 clips of
# 10 s and 30 s: the ping-pong builder at 1 GiB and 256 MiB memory budgets, beside one ffmpeg run of the
# whole reverse graph encoded with libx264 at the builder's bit rate; then a 6 s 10-bit clip, whose
# segment must stay near the plan's 1.5 bytes a pixel. /usr/bin/time -v's maximum resident size covers
# the largest ffmpeg child. Run from the repository: bench/pingpong_memory.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}

[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
"$root/tools/build" --target pingpong_build >/dev/null 2>&1 || { echo "pingpong_memory: the build failed" >&2; exit 1; }
builder=$build/bench/pingpong_build

work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

# name, then the command; prints one row of the table.
measure() {
    local name=$1
    shift
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; return 1; }
    local user sys rss wall
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    wall=$(awk -F': ' '/Elapsed/ {print $2}' "$work/time.txt")
    printf '%-34s %9.1f s %9.0f MB %10s\n' "$name" "$(echo "$user + $sys" | bc)" "$(echo "$rss / 1024" | bc -l)" "$wall"
    grep -h "segment" "$work/out.txt" | sed 's/^/    /' >&2 || true
}

echo "Forwards-and-backwards copy of a generated 1080p30 clip; CPU = user + system of the run and its children"
printf '%-34s %11s %12s %10s\n' "run" "CPU" "peak RSS" "wall"
for seconds in 10 30; do
    clip=$work/clip-$seconds.mp4
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t "$seconds" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$clip"
    bytes=$(stat -c %s "$clip")
    # The builder's target: the source's average bit rate plus a tenth, within 0.4 to 40 Mbit/s.
    bitrate=$(echo "b = $bytes * 8 / $seconds * 1.1; if (b < 400000) b = 400000; if (b > 40000000) b = 40000000; scale=0; b / 1" | bc)
    measure "builder ${seconds} s, 1 GiB" "$builder" "$clip" "$work/root-1g-$seconds" 1024
    measure "builder ${seconds} s, 256 MiB" "$builder" "$clip" "$work/root-256m-$seconds" 256
    measure "one-pass reverse graph ${seconds} s" ffmpeg -hide_banner -loglevel error -y -i "$clip" \
        -filter_complex "[0:v]split[a][b];[b]reverse[r];[a][r]concat=n=2:v=1" -an -c:v libx264 \
        -b:v "$bitrate" -pix_fmt yuv420p -movflags +faststart "$work/onepass-$seconds.mp4"
done

# A 10-bit clip decodes to 3 bytes a pixel; the plan counts 1.5 for every frame a segment holds.
clip=$work/clip-10bit.mp4
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 6 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p10le -g 60 "$clip"
echo "10-bit 6 s clip: one segment planned at $((6 * 30 * 1920 * 1080 * 3 / 2 / 1048576)) MB of frames"
measure "builder 6 s 10-bit, 1 GiB" "$builder" "$clip" "$work/root-10bit" 1024
