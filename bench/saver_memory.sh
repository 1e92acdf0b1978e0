#!/usr/bin/env bash
# Peak memory of the screen-saver host showing large and long animated pictures on an Xvfb with a
# 3840x2160 and a 1920x1080 screen: a 7680x4320 WebP of 200 frames, a 3840x2160 GIF of 600 frames, a
# 1920x1080 WebP of 10,000 frames, a 64x64 GIF of 500 frames each claiming 65535x65535, a 166 MB
# 3840x2160 WebP, a 3840x2160 WebP of 2,000 frames and a one-frame GIF on a 14406x4320 canvas (decoded whole),
# beside a 3840x2160 still for reference. Each is shown for the given seconds (default 40);
# the host's peak resident memory (VmHWM) is read just before it is stopped, and whether it was still
# running then. SAVER_MEMORY_TRACE=1 also prints the resident memory of each second; SAVER_MEMORY_APP=1
# runs the application (`tavimora --wallpaper`) on each picture too, for comparison. The pictures' frames are encoded once by ffmpeg and repeated (the GIFs are written
# uncompressed), so making them takes seconds; what a reader holds depends on the canvas, not the content.
#
#   bench/saver_memory.sh [seconds] [names...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-40}
shift || true
for target in tavimora-saver TavimoraSaver tavimora; do
    "$root/tools/build" --target "$target" >/dev/null 2>&1 || { echo "saver_memory: the build failed" >&2; exit 1; }
done
host=$build/Sources/tavimora/tavimora-saver

work=$(mktemp -d /tmp/tavimora-saver-memory.XXXXXX)
xvfb_pid=""
trap '[[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 3840x2160x24 -screen 1 1920x1080x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_STATE_HOME=$work/home/state
export XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
# No session bus: the host's announcement fails at once instead of starting one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

frame() { # colour, WxH, quality, output: one frame encoded by ffmpeg
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "color=c=$1:s=$2" -frames:v 1 -c:v libwebp \
        -pix_fmt yuv420p -q:v "$3" "$4"
}
frame red 7680x4320 10 "$work/first-8k.webp"
frame red 3840x2160 10 "$work/first-4k.webp"
frame red 1920x1080 10 "$work/first-1080p.webp"
frame white 16x16 10 "$work/tile-a.webp"
frame gray 16x16 10 "$work/tile-b.webp"
# Two frames of noise that hardly compress, repeated until the file holds 166 MB.
for seed in 1 2; do
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "nullsrc=s=3840x2160,geq=random($seed)*255:128:128" \
        -frames:v 1 -c:v libwebp -pix_fmt yuv420p -q:v 100 "$work/noise-$seed.webp"
done

python3 - "$work" <<'EOPY'
import struct, sys
work = sys.argv[1]

def chunk(fourcc, payload):
    return fourcc + struct.pack('<I', len(payload)) + payload + (b'\0' if len(payload) % 2 else b'')

def image_chunk(path):
    data = open(path, 'rb').read()
    at = 12
    while at + 8 <= len(data):
        fourcc, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        whole = 8 + size + size % 2
        if fourcc in (b'VP8 ', b'VP8L'):
            return data[at:at + whole]
        at += whole
    raise SystemExit('no image in ' + path)

def u24(value):
    return struct.pack('<I', value)[:3]

def anmf(x, y, w, h, image):
    return chunk(b'ANMF', u24(x // 2) + u24(y // 2) + u24(w - 1) + u24(h - 1) + u24(100) + b'\0' + image)

def webp(name, canvas, frames, firsts, tiles=True):
    w, h = canvas
    parts = [chunk(b'VP8X', b'\x02\0\0\0' + u24(w - 1) + u24(h - 1)), chunk(b'ANIM', b'\0\0\0\xff\0\0')]
    squares = [image_chunk(work + '/tile-a.webp'), image_chunk(work + '/tile-b.webp')]
    across, down = w // 16, h // 16
    for i in range(frames):
        if i == 0 or not tiles:
            parts.append(anmf(0, 0, w, h, firsts[i % len(firsts)]))
        else:
            parts.append(anmf((i % across) * 16, (i // across % down) * 16, 16, 16, squares[i % 2]))
    body = b'WEBP' + b''.join(parts)
    open(work + '/' + name, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)

# GIF image data written uncompressed: 7-bit codes each sent as 8 bits, a clear code before the table
# would grow past 8 bits.
def gif_pixels(count, colour):
    out = bytearray()
    run = bytes([128] + [colour] * 125)
    full, rest = divmod(count, 125)
    stream = run * full + bytes([128] + [colour] * rest) + bytes([129])
    for at in range(0, len(stream), 255):
        piece = stream[at:at + 255]
        out += bytes([len(piece)]) + piece
    return bytes([7]) + bytes(out) + b'\0'

def gif(name, screen, frames, first, claimed=None):
    palette = bytes([0, 0, 0, 255, 0, 0, 255, 255, 255, 128, 128, 128]) + bytes(3 * 124)
    out = bytearray(b'GIF89a' + struct.pack('<HH', *screen) + bytes([0xF6, 0, 0]) + palette)
    out += b'\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0'
    across, down = max(1, screen[0] // 16), max(1, screen[1] // 16)
    for i in range(frames):
        out += b'\x21\xF9\x04\x04\x0A\x00\x00\x00'  # 0.1 s, kept
        if i == 0:
            x, y, (w, h), colour = 0, 0, first, 1
        else:
            x, y, (w, h), colour = (i % across) * 16, (i // across % down) * 16, (16, 16), 2 + i % 2
        told = claimed or (w, h)
        out += b'\x2C' + struct.pack('<HHHH', x, y, *told) + b'\0' + gif_pixels(w * h, colour)
    out += b'\x3B'
    open(work + '/' + name, 'wb').write(bytes(out))

webp('8k-200.webp', (7680, 4320), 200, [image_chunk(work + '/first-8k.webp')])
webp('4k-2000.webp', (3840, 2160), 2000, [image_chunk(work + '/first-4k.webp')])
webp('1080p-10000.webp', (1920, 1080), 10000, [image_chunk(work + '/first-1080p.webp')])
noise = [image_chunk(work + '/noise-1.webp'), image_chunk(work + '/noise-2.webp')]
webp('4k-166mb.webp', (3840, 2160), -(-166 * 1000 * 1000 // len(noise[0])), noise, tiles=False)
gif('4k-600.gif', (3840, 2160), 600, (3840, 2160))
gif('64-claiming-65535.gif', (64, 64), 500, (64, 64), claimed=(65535, 65535))
gif('wide-still.gif', (14406, 4320), 1, (1, 1))
EOPY

names=("$@")
((${#names[@]})) || names=(first-4k.webp 8k-200.webp 4k-600.gif 1080p-10000.webp 64-claiming-65535.gif 4k-166mb.webp 4k-2000.webp
    wide-still.gif)
echo "on a 3840x2160 and a 1920x1080 Xvfb screen, $seconds s a picture (peak = VmHWM)"
printf '%-24s %-12s %8s %8s  %s\n' picture process "file MB" "peak MB" "at the end"
# name, process, then the command: runs it for the seconds and prints its row.
measure() {
    local name=$1 process=$2
    shift 2
    "$@" >"$work/out.txt" 2>&1 &
    local pid=$! samples="" state="running" peak=0
    # The resident memory each second, for the shape of the run.
    for _ in $(seq "$seconds"); do
        sleep 1
        [[ -r /proc/$pid/status ]] && samples+=" $(awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status")"
    done
    if [[ -r /proc/$pid/status ]]; then
        peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
        kill -TERM "$pid" 2>/dev/null || true
    else
        state="ended early"
    fi
    wait "$pid" 2>/dev/null || true
    local said
    said=$(grep -i -m1 "flashes\|could not\|nothing to show" "$work/out.txt" | sed 's/.*\] //' || true)
    [[ -n $said ]] && state="$state; $said"
    printf '%-24s %-12s %8.1f %8.0f  %s\n' "$name" "$process" \
        "$(stat -c %s "$work/$name" | awk '{print $1 / 1e6}')" "$(echo "$peak" | awk '{print $1 / 1024}')" "$state"
    [[ -n ${SAVER_MEMORY_TRACE:-} ]] && echo "    resident MB by second:$samples"
    return 0
}
for name in "${names[@]}"; do
    picture=$work/$name
    cat >"$work/plan.json" <<JSON
{
    "version": 1, "written": "2026-01-01T12:00:00Z", "sound": false, "volume": 1, "dim": 0,
    "saturation": 1, "rate": 1, "screens": {}, "stopsFlashing": true,
    "shared": {"kind": "image", "path": "$picture", "fit": "fill", "mirrorHorizontal": false,
               "mirrorVertical": false, "trimStart": 0, "trimEnd": 0, "sharpen": 0}
}
JSON
    measure "$name" "saver host" env TAVIMORA_SAVER_PLAN="$work/plan.json" "$host" \
        --screen-savers "$build/Sources/tavimora"
    if [[ -n ${SAVER_MEMORY_APP:-} ]]; then
        run=$work/app-$RANDOM
        measure "$name" "application" "$build/Sources/tavimora/tavimora" --settings "$run/settings.json" \
            --library "$run/library" --state "$run/state" --wallpaper "$picture"
    fi
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
