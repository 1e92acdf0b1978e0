#!/usr/bin/env bash
# A page with network permission loading 20 MB over loopback, through the gate and without it (the web
# engine started with no proxy at all), interleaved over several rounds under Xvfb. Prints the page's own
# load time and the process's peak memory (/usr/bin/time -v), min and median of each, and the ratios of the
# medians. Run from the repository: bench/web_gate.sh [rounds] [megabytes]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
rounds=${1:-7}
megabytes=${2:-20}

[[ -x /usr/bin/time ]] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
"$root/tools/build" --target web_gate_load >/dev/null 2>&1 || { echo "web_gate: the build failed" >&2; exit 1; }
load=$build/bench/web_gate_load

work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
xvfb_pid=""
cleanup() {
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
# Root may run the engine only without its sandbox.
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"

for round in $(seq "$rounds"); do
    for mode in gate direct; do
        flag=()
        [[ $mode == direct ]] && flag=(--direct)
        /usr/bin/time -v -o "$work/time.txt" "$load" "${flag[@]}" --megabytes "$megabytes" >"$work/out.txt" 2>/dev/null || {
            echo "web_gate: the $mode run failed" >&2
            exit 1
        }
        ms=$(awk '/^(gate|direct) done/ {print $4}' "$work/out.txt")
        kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
        echo "$mode $ms $kb" >>"$work/results"
    done
done

summary() { # mode column
    awk -v m="$1" -v c="$2" '$1 == m {print $c}' "$work/results" | sort -n |
        awk '{v[NR] = $1} END {printf "%s %s", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}
read -r gate_ms_min gate_ms_med <<<"$(summary gate 2)"
read -r direct_ms_min direct_ms_med <<<"$(summary direct 2)"
read -r gate_kb_min gate_kb_med <<<"$(summary gate 3)"
read -r direct_kb_min direct_kb_med <<<"$(summary direct 3)"
echo "load of ${megabytes} MB over loopback, ${rounds} rounds (min / median); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %10s %10s %12s %12s\n" "" "ms min" "ms median" "peak MB min" "peak MB med"
printf "%-8s %10s %10s %12.1f %12.1f\n" gate "$gate_ms_min" "$gate_ms_med" "$(echo "$gate_kb_min / 1024" | bc -l)" "$(echo "$gate_kb_med / 1024" | bc -l)"
printf "%-8s %10s %10s %12.1f %12.1f\n" direct "$direct_ms_min" "$direct_ms_med" "$(echo "$direct_kb_min / 1024" | bc -l)" "$(echo "$direct_kb_med / 1024" | bc -l)"
printf "time ratio (median): %.3f; memory difference (median): %+.1f MB\n" \
    "$(echo "$gate_ms_med / $direct_ms_med" | bc -l)" "$(echo "($gate_kb_med - $direct_kb_med) / 1024" | bc -l)"
