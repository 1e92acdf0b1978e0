#!/usr/bin/env bash
# CPU time of playing one 1080p30 H.264 clip on a loop under Xvfb (llvmpipe), side by side: this engine on
# Qt Quick's RHI path and on its software path (one screen, two screens sharing one decoder, and the
# software path with dim, saturation and sharpening), decoding only, and mpv (software OpenGL, plain X11,
# decoding only). Every figure counts the X server's CPU too, as Mesa's GL on X11 sends each frame
# through the X socket. The runs are interleaved over several rounds; the table gives min and median.
# Run from the repository: bench/video_cpu.sh [seconds] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-20}
rounds=${2:-3}

# The bench's own tools (not the project's): mpv to compare with, GNU time to measure.
command -v mpv >/dev/null || { apt-get update -qq && apt-get install -y -qq mpv >/dev/null; }
[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
"$root/tools/build" --target video_show >/dev/null 2>&1 || { echo "video_cpu: the build failed" >&2; exit 1; }
show=$build/bench/video_show

source "$root/bench/clip-on-xvfb.sh"
ticks=$(getconf CLK_TCK)

# name, then the command; appends "name;cpu;x;frames drawn" to the results.
measure() {
    local name=$1
    shift
    local before after
    before=$(xvfb_ticks)
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || true
    after=$(xvfb_ticks)
    local user sys drawn
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    drawn=$(sed -n 's/.* \([0-9]*\) window frames drawn.*/\1/p' "$work/out.txt" | head -n 1)
    echo "$name;$(echo "$user + $sys" | bc);$(echo "($after - $before) / $ticks" | bc -l);${drawn:--}" \
        >>"$work/results"
}

look=0.3,0.5,0.5
for round in $(seq "$rounds"); do
    echo "round $round of $rounds" >&2
    measure "engine rhi, 1 screen" env QT_QUICK_BACKEND=rhi "$show" "$clip" --screens 1 --seconds "$seconds"
    measure "engine software, 1 screen" env QT_QUICK_BACKEND=software "$show" "$clip" --screens 1 \
        --seconds "$seconds"
    measure "mpv --vo=gpu --gpu-sw=yes" timeout -s INT "$seconds" mpv --no-config --really-quiet --vo=gpu \
        --gpu-sw=yes --loop=inf --fs --no-audio "$clip"
    measure "mpv --vo=x11" timeout -s INT "$seconds" mpv --no-config --really-quiet --vo=x11 --loop=inf --fs \
        --no-audio "$clip"
    measure "engine rhi, 2 screens" env QT_QUICK_BACKEND=rhi "$show" "$clip" --screens 2 --seconds "$seconds"
    measure "engine software, 2 screens" env QT_QUICK_BACKEND=software "$show" "$clip" --screens 2 \
        --seconds "$seconds"
    measure "engine software, look" env QT_QUICK_BACKEND=software "$show" "$clip" --screens 1 \
        --seconds "$seconds" --look "$look"
    measure "engine, decode only" "$show" "$clip" --decode-only --seconds "$seconds"
    measure "mpv --vo=null" timeout -s INT "$seconds" mpv --no-config --really-quiet --vo=null --loop=inf \
        --no-audio "$clip"
done

echo "1080p30 H.264 clip looping for $seconds s under Xvfb (llvmpipe), $rounds interleaved rounds;"
echo "CPU = user + system seconds of the process, X = the X server's, fps = window frames drawn a second;"
echo "look = dim, saturation, sharpening $look"
printf '%-28s %15s %15s %15s %8s\n' "run" "CPU min/med" "X min/med" "CPU+X min/med" "fps med"
awk -F';' -v seconds="$seconds" '
    function sortnum(a, n,    i, j, t) { for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t } }
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    { if (!($1 in count)) order[++names] = $1; n = ++count[$1]; cpu[$1, n] = $2; x[$1, n] = $3; both[$1, n] = $2 + $3; fps[$1, n] = $4 }
    END {
        for (k = 1; k <= names; k++) {
            name = order[k]; n = count[name]
            for (i = 1; i <= n; i++) { c[i] = cpu[name, i]; s[i] = x[name, i]; b[i] = both[name, i]; f[i] = fps[name, i] / seconds }
            sortnum(c, n); sortnum(s, n); sortnum(b, n); sortnum(f, n)
            frames = fps[name, 1] == "-" ? "-" : sprintf("%.1f", median(f, n))
            printf "%-28s %6.1f /%6.1f  %6.1f /%6.1f  %6.1f /%6.1f  %8s\n", name, c[1], median(c, n), s[1], median(s, n), b[1], median(b, n), frames
        }
    }' "$work/results"
