#!/usr/bin/env bash
# Memory and launch CPU of `tavimora --wallpaper` on a looping 1080p30 H.264 clip over two Xvfb screens,
# beside mpv --vo=x11 on the same clip (one window). At 20 s each process's peak RSS (VmHWM) is read, and
# the application's resident memory is broken down by mapping from /proc/<pid>/smaps (heap and anonymous
# memory, Qt WebEngine, GStreamer and libav, the GL driver, Qt Quick, the rest of Qt, other libraries).
# Launch CPU = user+system CPU at 20 s minus 20 s at the rate between 5 s and 20 s: what the launch costs
# beyond the steady state. Installs mpv when it is missing.
#
#   bench/memory_two_screens.sh [rounds, default 2]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
rounds=${1:-2}
command -v mpv >/dev/null || {
    sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends mpv >/dev/null
}
"$root/tools/build" --target tavimora >/dev/null

source "$root/bench/clip-on-xvfb.sh"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_STATE_HOME=$work/home/state XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
ticks=$(getconf CLK_TCK)

cpu_of() { awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$1/stat"; }
hwm_of() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
breakdown() {
    awk '
        /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]"
            if (name ~ /libQt6WebEngine/) group = "Qt WebEngine"
            else if (name ~ /gstreamer|libgst|libav|libsw|libx264|libdav1d|libvpx/) group = "GStreamer/libav"
            else if (name ~ /libgallium|swrast|libLLVM|_dri\.so|libGLX_mesa/) group = "GL driver (llvmpipe)"
            else if (name ~ /libQt6Quick|libQt6Qml/) group = "Qt Quick/Qml"
            else if (name ~ /libQt6/) group = "other Qt"
            else if (name == "[heap]" || name == "[anon]" || name ~ /^\[anon:/) group = "heap+anonymous"
            else if (name ~ /^\/(memfd|dev\/shm|SYSV)/ || name ~ /memfd:/) group = "shared memory"
            else if (name ~ /^\[stack/) group = "stacks"
            else group = "other files/libraries"
            next }
        /^Rss:/ { rss[group] += $2 }
        END { for (g in rss) printf "    %-24s %7.1f MB\n", g, rss[g] / 1024 }' "/proc/$1/smaps"
}

# name, then the command; runs 20 s.
run() {
    local name=$1
    shift
    "$@" >"$work/out.txt" 2>&1 &
    local pid=$! at5 at20 hwm
    sleep 5; at5=$(cpu_of "$pid")
    sleep 15; at20=$(cpu_of "$pid"); hwm=$(hwm_of "$pid")
    echo "$name;$hwm;$at20;$at5" >>"$work/results"
    if [[ $name == tavimora* ]]; then
        echo "  $name, round $round: resident by mapping at 20 s (smaps_rollup: $(awk '/^Rss/ {printf "%.0f MB", $2/1024}' "/proc/$pid/smaps_rollup"), threads $(ls "/proc/$pid/task" | wc -l))"
        breakdown "$pid"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

app=$build/Sources/tavimora/tavimora
for round in $(seq "$rounds"); do
    run "tavimora, two screens" "$app" --settings "$work/r$round/settings.json" --library "$work/r$round/library" \
        --state "$work/r$round/state" --wallpaper "$clip"
    run "mpv --vo=x11, one screen" mpv --really-quiet --no-audio --vo=x11 --geometry=1920x1080+0+0 \
        --no-border --loop "$clip"
done

echo "1080p30 H.264 clip looping, 20 s per run, $rounds interleaved rounds (Xvfb, llvmpipe)"
printf '%-26s %12s %10s %22s\n' "run" "peak RSS MB" "CPU 20 s" "launch CPU beyond steady"
awk -F';' '{ printf "%-26s %12.0f %10.2f %22.2f\n", $1, $2 / 1024, $3, $3 - 20 * ($3 - $4) / 15
             if ($1 ~ /^tavimora/) { a += $2; na++ } else { m += $2; nm++ } }
    END { if (na && nm) printf "peak RSS: tavimora / mpv = %.2fx (mean of rounds)\n", (a / na) / (m / nm) }' "$work/results"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
