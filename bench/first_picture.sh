#!/usr/bin/env bash
# From exec to pixels: how long the built application takes to put a still picture and a video's first
# frame on the screen, beside feh (a still as the root window's background) and mpv (a video in an X11
# window) on the same files, in interleaved rounds on an Xvfb with two 1080p screens and a session bus.
# Tavimora starts each wallpaper twice a round: given on the command line, and remembered in its settings
# with no arguments (as at a login). Prints each round, the medians and how they stand against the goals.
# Installs feh and mpv from Debian's packages when they are missing.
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
app=$build/Sources/tavimora/tavimora
# A session bus, as at a login (without one every D-Bus client would autolaunch its own).
eval "$(dbus-launch --sh-syntax)"
trap '[[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; kill "$DBUS_SESSION_BUS_PID" 2>/dev/null; rm -rf "$work"' EXIT

# Each run starts on a black root: feh leaves its background behind, so it is cleared first.
black() { xsetroot -solid black 2>/dev/null || true; sleep 0.3; }
# A launch with the wallpaper given on the command line, in fresh settings, library and state folders.
given() {
    local file=$1; shift
    local run=$work/run-$RANDOM
    mkdir -p "$run"
    "$probe" "$@" -- "$app" --settings "$run/settings.json" --library "$run/library" --state "$run/state" \
        --wallpaper "$file"
}
# Settings that remember `file` as the wallpaper, written by a launch that is then quit the usual way.
remember() {
    local file=$1 into=$2
    mkdir -p "$into"
    "$app" --settings "$into/settings.json" --library "$into/library" --state "$into/state" \
        --wallpaper "$file" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 150); do
        grep -qF "$(basename "$file")" "$into/settings.json" 2>/dev/null && break
        sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -qF "$(basename "$file")" "$into/settings.json" || { echo "first_picture: $file was not remembered" >&2; exit 1; }
}
# A launch without arguments on a copy of those settings: the launch a person meets at login.
remembered() {
    local from=$1; shift
    local run=$work/run-$RANDOM
    mkdir -p "$run"
    cp "$from/settings.json" "$run/settings.json"
    "$probe" "$@" -- "$app" --settings "$run/settings.json" --library "$from/library" --state "$run/state"
}

remember "$work/still.png" "$work/remember-still"
remember "$work/clip.mp4" "$work/remember-video"
# One launch of each before the rounds, as on a machine where Tavimora ran before (the players have
# theirs in the same page cache).
black; given "$work/still.png" --colour 3366cc >/dev/null || true
black; given "$work/clip.mp4" >/dev/null || true

declare -A times=()
for round in $(seq "$rounds"); do
    black; a=$(given "$work/still.png" --colour 3366cc || true)
    black; b=$(remembered "$work/remember-still" --colour 3366cc || true)
    black; f=$("$probe" --colour 3366cc -- feh --no-fehbg --bg-fill "$work/still.png" || true)
    black; c=$(given "$work/clip.mp4" || true)
    black; d=$(remembered "$work/remember-video" || true)
    black; m=$("$probe" -- mpv --really-quiet --no-audio --vo=x11 --geometry=1920x1080+0+0 --no-border \
        --loop "$work/clip.mp4" || true)
    times[still_given]+="$a "; times[still_remembered]+="$b "; times[feh]+="$f "
    times[video_given]+="$c "; times[video_remembered]+="$d "; times[mpv]+="$m "
    echo "round $round: still $a s (given) $b s (remembered), feh $f s;" \
        "video $c s (given) $d s (remembered), mpv $m s"
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "none")}'; }
declare -A medians=()
for key in still_given still_remembered feh video_given video_remembered mpv; do
    medians[$key]=$(echo "${times[$key]}" | median)
    printf '%-17s %s  (median %s s)\n' "$key" "${times[$key]}" "${medians[$key]}"
done
# The goals: a still within feh + 0.3 s, a video's first frame within 1.2 times mpv's.
for how in given remembered; do
    awk -v a="${medians[still_$how]}" -v f="${medians[feh]}" -v c="${medians[video_$how]}" -v m="${medians[mpv]}" \
        -v how="$how" 'BEGIN {
            printf "%-10s still: feh %+.3f s (%s); video: %.2fx mpv (%s)\n", how, a - f,
                (a - f <= 0.3 ? "within the goal" : "over the goal"), c / m, (c / m <= 1.2 ? "within the goal" : "over the goal")
        }'
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
