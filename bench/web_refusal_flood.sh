#!/usr/bin/env bash
# The application's memory while a sandboxed web wallpaper sends itself to refused 1 MB addresses every
# 20 ms: resident memory every 10 s for two minutes (and once the page has been stopped), how many
# navigations were refused and the lines that say the page was stopped.
#
#   bench/web_refusal_flood.sh [seconds, default 120]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
seconds=${1:-120}
"$root/tools/build" --target tavimora >/dev/null

work=$(mktemp -d /tmp/tavimora-bench.XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
mkdir -p "$work"/{runtime,home,page} && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CONFIG_HOME=$work/home/config
export XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state XDG_CACHE_HOME=$work/home/cache
export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

cat >"$work/page/index.html" <<'HTML'
<!DOCTYPE html><title>flood</title><body style="background:#2050d0"><script>
const away = 'http://127.0.0.1:9/away?x=' + 'a'.repeat(1000000);
let sent = 0;
setInterval(() => { location = away + (++sent); }, 20);
</script>
HTML

rss_of() { awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$1/status"; }
"$build/Sources/tavimora/tavimora" --wallpaper "$work/page/index.html" >"$work/out.txt" 2>&1 &
app_pid=$!
until grep -q "web: loaded" "$work/out.txt" 2>/dev/null; do
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/out.txt"; exit 1; }
    sleep 0.2
done
start=$(rss_of "$app_pid")
echo "loaded: ${start} MB resident"
for ((t = 10; t <= seconds; t += 10)); do
    sleep 10
    echo "  at ${t} s: $(rss_of "$app_pid") MB resident"
done
now=$(rss_of "$app_pid")
echo "grew by $((now - start)) MB in ${seconds} s"
echo "navigations refused and noted: $(grep -c 'web: navigation refused to' "$work/out.txt" || true)"
grep -o 'web: index.html and [0-9]* more navigations refused.*' "$work/out.txt" || true
grep -o 'web: index.html was stopped.*' "$work/out.txt" || echo "the page was not stopped"
