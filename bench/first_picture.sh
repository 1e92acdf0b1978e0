#!/usr/bin/env bash
# From exec to pixels: how long the built application takes to put a still picture and a video's first
# frame on the screen, beside feh (a still as the root window's background) and mpv (a video in an X11
# window) on the same files, in interleaved rounds on an Xvfb with two 1080p screens. Prints each round
# and the ratios of the medians. Installs feh and mpv from Debian's packages when they are missing.
#
#   bench/first_picture.sh [rounds, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
rounds=${1:-3}

missing=()
for tool in feh mpv; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if ((${#missing[@]})); then
    sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$root/tools/build" --target tavimora --target first_pixel >/dev/null

work=$(mktemp -d /tmp/tavimora-first-picture.XXXXXX)
xvfb_pid=""
trap '[[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
# A black root (-br), so any picture counts as a change.
Xvfb -displayfd 3 -br -screen 0 1920x1080x24 -screen 1 1920x1080x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state
export XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}

ffmpeg -v error -f lavfi -i "color=c=0x3366cc:size=1920x1080" -frames:v 1 "$work/still.png"
ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -t 10 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p "$work/clip.mp4"
probe="$build/bench/first_pixel"

# Each run starts on a black root: feh leaves its background behind, so it is cleared first.
black() { xsetroot -solid black 2>/dev/null || true; sleep 0.3; }
tavimora() {
    local run=$work/run-$RANDOM
    mkdir -p "$run"
    "$probe" "$@" -- "$build/Sources/tavimora/tavimora" --settings "$run/settings.json" \
        --library "$run/library" --state "$run/state" --wallpaper "${file}"
}

declare -A times=()
for round in $(seq "$rounds"); do
    black; file=$work/still.png; a=$(tavimora --colour 3366cc || true)
    black; b=$("$probe" --colour 3366cc -- feh --no-fehbg --bg-fill "$work/still.png" || true)
    black; file=$work/clip.mp4; c=$(tavimora || true)
    black; d=$("$probe" -- mpv --really-quiet --no-audio --vo=x11 --geometry=1920x1080+0+0 --no-border \
        --loop "$work/clip.mp4" || true)
    times[app_still]+="$a "; times[feh]+="$b "; times[app_video]+="$c "; times[mpv]+="$d "
    echo "round $round: Tavimora still $a s, feh $b s, Tavimora video $c s, mpv $d s"
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "none")}'; }
for key in app_still feh app_video mpv; do
    printf '%-10s %s  (median %s s)\n' "$key" "${times[$key]}" "$(echo "${times[$key]}" | median)"
done
awk -v a="$(echo "${times[app_still]}" | median)" -v b="$(echo "${times[feh]}" | median)" \
    -v c="$(echo "${times[app_video]}" | median)" -v d="$(echo "${times[mpv]}" | median)" \
    'BEGIN { printf "still: %.2fx feh; video: %.2fx mpv\n", a / b, c / d }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
