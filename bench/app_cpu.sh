#!/usr/bin/env bash
# CPU time and peak memory of the application's delegate showing a looping 1080p30 H.264 clip on both
# screens of Xvfb for 20 s, beside the engine alone showing the same clip on both screens with one shared
# decoder (bench/video_show). The difference is what the application's placement, policy hooks, timers
# and model add. Run from the repository: bench/app_cpu.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-20}

[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
"$root/tools/build" --target video_show >/dev/null 2>&1 || { echo "app_cpu: the build failed" >&2; exit 1; }
"$root/tools/build" --target app_show >/dev/null 2>&1 || { echo "app_cpu: the build failed" >&2; exit 1; }

source "$root/bench/clip-on-xvfb.sh"
export HOME=$work/home XDG_STATE_HOME=$work/home/state
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
ticks=$(getconf CLK_TCK)

measure() {
    local name=$1
    shift
    local before after
    before=$(xvfb_ticks)
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || true
    after=$(xvfb_ticks)
    local user sys rss
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    printf '%-30s %8.2f s %6.0f %% %8.0f MB %8.2f s\n' "$name" "$(echo "$user + $sys" | bc)" \
        "$(echo "($user + $sys) * 100 / $seconds" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
        "$(echo "($after - $before) / $ticks" | bc -l)"
}

echo "1080p30 H.264 clip looping for $seconds s on two Xvfb screens (llvmpipe); CPU = user + system"
printf '%-30s %10s %8s %11s %10s\n' "run" "CPU" "of 1 core" "peak RSS" "X server"
measure "engine, two screens, shared" "$build/bench/video_show" "$clip" --screens 2 --seconds "$seconds"
measure "application delegate" "$build/bench/app_show" "$clip" --seconds "$seconds"
