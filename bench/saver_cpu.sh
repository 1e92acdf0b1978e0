#!/usr/bin/env bash
# CPU time and peak memory of the screen-saver host playing one 1080p30 H.264 clip on a loop on both
# Xvfb screens (the views share one decoder), next to the engine playing the same clip on
# two screens from one decoder, and the application itself (`tavimora --wallpaper`) on the same clip. Both take the scene graph they choose on their own (llvmpipe here: the
# software one). Every CPU figure counts the X server's too. Runs are interleaved; min and median shown.
# Run from the repository: bench/saver_cpu.sh [seconds] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-20}
rounds=${2:-3}

[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
for target in video_show tavimora-saver TavimoraSaver tavimora; do
    "$root/tools/build" --target "$target" >/dev/null 2>&1 || { echo "saver_cpu: the build failed" >&2; exit 1; }
done
show=$build/bench/video_show
host=$build/Sources/tavimora/tavimora-saver

source "$root/bench/clip-on-xvfb.sh"
ticks=$(getconf CLK_TCK)
# No session bus: the host's announcement fails at once instead of starting one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
export HOME=$work/home XDG_STATE_HOME=$work/home/state XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}

plan=$work/plan.json
cat >"$plan" <<JSON
{
    "version": 1, "written": "2026-01-01T12:00:00Z", "sound": false, "volume": 1, "dim": 0,
    "saturation": 1, "rate": 1, "screens": {}, "stopsFlashing": false,
    "shared": {"kind": "video", "path": "$clip", "fit": "fill", "mirrorHorizontal": false,
               "mirrorVertical": false, "trimStart": 0, "trimEnd": 0, "sharpen": 0}
}
JSON

# name, then the command; appends "name;cpu;x;peak KiB" to the results.
measure() {
    local name=$1
    shift
    local before after user sys peak
    before=$(xvfb_ticks)
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || true
    after=$(xvfb_ticks)
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    echo "$name;$(echo "$user + $sys" | bc);$(echo "($after - $before) / $ticks" | bc -l);$peak" >>"$work/results"
}

for round in $(seq "$rounds"); do
    echo "round $round of $rounds" >&2
    measure "saver host, 2 screens" env TAVIMORA_SAVER_PLAN="$plan" timeout -s TERM "$seconds" "$host" \
        --screen-savers "$build/Sources/tavimora"
    grep -q 'started on 2 screens' "$work/out.txt" || { echo "saver_cpu: the host did not play:" >&2; cat "$work/out.txt" >&2; exit 1; }
    measure "engine, 2 screens" "$show" "$clip" --screens 2 --seconds "$seconds"
    measure "application, 2 screens" timeout -s TERM "$seconds" "$build/Sources/tavimora/tavimora" \
        --settings "$work/app-$round/settings.json" --library "$work/app-$round/library" \
        --state "$work/app-$round/state" --wallpaper "$clip"
done

echo "1080p30 H.264 clip looping for $seconds s on two 1920x1080 Xvfb screens (llvmpipe), $rounds interleaved rounds;"
echo "CPU = user + system seconds of the process, X = the X server's, peak = maximum resident set size"
printf '%-24s %15s %15s %15s %12s\n' "run" "CPU min/med" "X min/med" "CPU+X min/med" "peak MiB med"
awk -F';' '
    function sortnum(a, n,    i, j, t) { for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t } }
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    { if (!($1 in count)) order[++names] = $1; n = ++count[$1]; cpu[$1, n] = $2; x[$1, n] = $3; both[$1, n] = $2 + $3; peak[$1, n] = $4 / 1024 }
    END {
        for (k = 1; k <= names; k++) {
            name = order[k]; n = count[name]
            for (i = 1; i <= n; i++) { c[i] = cpu[name, i]; s[i] = x[name, i]; b[i] = both[name, i]; p[i] = peak[name, i] }
            sortnum(c, n); sortnum(s, n); sortnum(b, n); sortnum(p, n)
            printf "%-24s %6.1f /%6.1f  %6.1f /%6.1f  %6.1f /%6.1f  %12.0f\n", name, c[1], median(c, n), s[1], median(s, n), b[1], median(b, n), median(p, n)
        }
    }' "$work/results"
awk -F';' '$1 ~ /^saver/ { h += $2; nh++ } $1 ~ /^application/ { a += $2; na++ }
    END { if (nh && na) printf "saver host / application CPU: %.2fx (means)\n", (h / nh) / (a / na) }' "$work/results"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
