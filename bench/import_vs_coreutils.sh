#!/usr/bin/env bash
# Imports a 1 GB video into a fresh library and times it beside sha256sum plus cp of the same file, in
# one run, alternating, with the file in the page cache for all of them. Prints wall times, peak memory
# and the import's speed as a fraction of the coreutils pair (the goal is at least 0.8).
#
#   bench/import_vs_coreutils.sh [size in MB, default 1024] [rounds, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMORA_BUILD_DIR:-$root/build}
size_mb=${1:-1024}
rounds=${2:-3}

"$root/tools/build" --target bench_import >/dev/null 2>&1
bench="$build/bench/bench_import"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavimora-import-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
video="$work/sample.mp4"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$video"
cat "$video" >/dev/null # warm the page cache so every contender reads from memory

# Runs a command under /usr/bin/time -v; prints "<seconds> <peak KB>".
measure() {
    local report="$work/time.txt"
    /usr/bin/time -v -o "$report" "$@" >/dev/null
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    # h:mm:ss or m:ss.ss
    echo "$wall" | awk -F: -v rss="$rss" '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f %d\n", s, rss }'
}

best_core=""
best_import=""
printf "%-6s %12s %12s %12s %14s %14s\n" round sha256sum cp import "coreutils KB" "import KB"
for ((r = 1; r <= rounds; r++)); do
    read -r t_sha rss_sha < <(measure sha256sum "$video")
    rm -f "$work/copy.mp4"
    read -r t_cp rss_cp < <(measure cp "$video" "$work/copy.mp4")
    rm -f "$work/copy.mp4"
    rm -rf "$work/Library"
    read -r t_imp rss_imp < <(measure "$bench" --once "$video" "$work/Library")
    rm -rf "$work/Library"
    core=$(awk -v a="$t_sha" -v b="$t_cp" 'BEGIN { printf "%.3f", a + b }')
    rss_core=$(( rss_sha > rss_cp ? rss_sha : rss_cp ))
    printf "%-6s %12s %12s %12s %14s %14s\n" "$r" "$t_sha" "$t_cp" "$t_imp" "$rss_core" "$rss_imp"
    if [[ -z $best_core ]] || awk -v a="$core" -v b="$best_core" 'BEGIN { exit !(a < b) }'; then best_core=$core; fi
    if [[ -z $best_import ]] || awk -v a="$t_imp" -v b="$best_import" 'BEGIN { exit !(a < b) }'; then best_import=$t_imp; fi
done
awk -v c="$best_core" -v i="$best_import" -v mb="$size_mb" 'BEGIN {
    printf "best of runs: sha256sum+cp %.3f s (%.0f MB/s), import %.3f s (%.0f MB/s), import speed = %.2f x coreutils\n",
        c, mb / c, i, mb / i, c / i }'
