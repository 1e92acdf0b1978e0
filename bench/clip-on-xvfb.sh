# Sourced by the whole-process video benchmarks: a private work folder removed on exit, a looping
# 1080p30 H.264 clip made by ffmpeg, an Xvfb with two 1080p screens, and the X server's own CPU ticks.
work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
xvfb_pid=""
cleanup() {
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

clip=$work/clip-1080p30.mp4
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$clip"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -screen 1 1920x1080x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

xvfb_ticks() { awk '{print $14 + $15}' "/proc/$xvfb_pid/stat"; }
