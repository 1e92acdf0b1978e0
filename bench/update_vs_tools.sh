#!/usr/bin/env bash
# One downloader update of a 300 MB release from a loopback server, under /usr/bin/time -v, beside curl,
# sha256sum and unzip doing the same download, check and unpacking. Prints wall times and peak memory
# per round, the update's memory above an idle start of the same program, and its time as a multiple of
# the tools' (targets: under 40 MB above idle, at most 1.5 times). On a shared machine the times wander:
# the best of the rounds is compared.
#
#   bench/update_vs_tools.sh [size in MB, default 300] [rounds, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
size_mb=${1:-300}
rounds=${2:-3}
version=2026.01.05

"$root/tools/build" --target update_once >/dev/null 2>&1
prog="$build/bench/update_once"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-update-bench-XXXXXX")
server_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

release="$work/release"
mkdir -p "$release" "$work/gnupg"
chmod 700 "$work/gnupg"
asset=$("$prog" idle >/dev/null; uname -m | grep -q aarch64 && echo yt-dlp_linux_aarch64.zip || echo yt-dlp_linux.zip)
"$prog" zip "$release/$asset" "$size_mb" "$version"
(cd "$release" && sha256sum "$asset" >SHA2-256SUMS)
gpg_() { gpg --homedir "$work/gnupg" --batch --yes --pinentry-mode loopback --passphrase '' "$@" 2>/dev/null; }
gpg_ --quick-gen-key 'Bench <bench@example.org>' rsa2048 sign never
gpg_ --armor --export bench@example.org >"$work/key.asc"
gpg_ --local-user bench@example.org --output "$release/SHA2-256SUMS.sig" --detach-sign "$release/SHA2-256SUMS"

"$prog" serve "$release" "$version" "$work/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")
releases="http://127.0.0.1:$port/releases"
cat "$release/$asset" >/dev/null # in the page cache for everyone

measure() {
    local report="$work/time.txt"
    /usr/bin/time -v -o "$report" "$@" >/dev/null
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    echo "$wall" | awk -F: -v rss="$rss" '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f %d\n", s, rss }'
}

tools() {
    curl -sSfL -o "$work/t/$asset" "$releases/download/$version/$asset"
    sha256sum "$work/t/$asset" >/dev/null
    unzip -q "$work/t/$asset" -d "$work/t/out"
}
export -f tools
export work asset releases version

read -r _ idle_rss < <(measure "$prog" idle)
best_tools=""
best_update=""
max_tools_rss=0
max_update_rss=0
printf "%-6s %10s %10s %12s %12s\n" round tools update "tools KB" "update KB"
for ((r = 1; r <= rounds; r++)); do
    rm -rf "$work/t" && mkdir -p "$work/t"
    read -r t_tools rss_tools < <(measure bash -c tools)
    rm -rf "$work/t" "$work/Tools" && mkdir -p "$work/Tools"
    printf '%s %s\n' "$version" "$(date -u -d '3 days ago' +%Y-%m-%dT%H:%M:%S.0000000Z)" >"$work/Tools/yt-dlp.pending"
    read -r t_update rss_update < <(measure "$prog" update "$releases" "$work/key.asc" "$work/Tools")
    [[ -x $work/Tools/yt-dlp/${asset%.zip} ]] || { echo "the update did not install" >&2; exit 1; }
    printf "%-6s %10s %10s %12s %12s\n" "$r" "$t_tools" "$t_update" "$rss_tools" "$rss_update"
    if [[ -z $best_tools ]] || awk -v a="$t_tools" -v b="$best_tools" 'BEGIN { exit !(a < b) }'; then best_tools=$t_tools; fi
    if [[ -z $best_update ]] || awk -v a="$t_update" -v b="$best_update" 'BEGIN { exit !(a < b) }'; then best_update=$t_update; fi
    (( rss_update > max_update_rss )) && max_update_rss=$rss_update
    (( rss_tools > max_tools_rss )) && max_tools_rss=$rss_tools
done
awk -v t="$best_tools" -v u="$best_update" -v idle="$idle_rss" -v peak="$max_update_rss" -v mb="$size_mb" 'BEGIN {
    printf "best of runs: curl+sha256sum+unzip %.3f s, update %.3f s = %.2f x the tools; update peak %.1f MB, idle %.1f MB, %.1f MB above idle (%d MB release)\n",
        t, u, u / t, peak / 1024, idle / 1024, (peak - idle) / 1024, mb }'
