#!/usr/bin/env bash
# Start-up as a player sees it: from the launcher's exec to the first frame on the
# screen that shows the home view with its data, and whether every frame before
# it was clean. A RelWithDebInfo launcher is started under Xvfb against the
# loopback demo network, five times (ZV_BENCH_RUNS), and the median is reported.
# The summary gives the time against its budget. Beside it each run also starts
# WebKitGTK's own floor (webkit_floor.cpp: one window of the same size with one
# static page from memory, no back end, pictures or fonts of its own, WebKitGTK
# started with the launcher's own code for it) under the same watcher,
# alternating with the launcher, and reports its median: what any
# program that shows its window through WebKitGTK pays on this machine, the
# strongest peer it has (no other launcher here shows a page through WebKitGTK).
# It does less than the launcher, so the last line's ratio is against a floor.
#
#   bench/startup/run.sh [BUILD_DIR]
#
# How a run is measured: startup_frame_watch (frame_watch.cpp) takes the whole
# virtual screen in a tight loop from the moment it starts the launcher and keeps
# every picture that differs from the one before, until the screen has not
# changed for two seconds. That last picture is the page at rest: the home view
# with its data (the catalog's server cards, the version, the fonts, the
# pictures); the window is where it differs from the screen before the start.
# How a frame is decided: a picture is the home view with its data when its
# window equals the page at rest, leaving out the 16 pixels at the window's right
# edge, where the page's overlay scrollbar shows when the page is first drawn and
# fades out a second or two later, and allowing each colour channel to be off by
# up to 16 levels (of 255): a colour still easing into place, while a missing
# text, card or picture, or a fallback font, is off by far more where it
# differs. So the scrollbar fading after the finished picture is on the screen no
# longer makes that picture count as unfinished: "home with data" is the first
# picture that shows the page as it rests. A picture that is neither that, nor one plain colour, nor the
# screen before the start is "partial": a page drawn before its data, in fallback
# fonts or without its pictures. A change of the page's content after the
# finished picture (one that stays until the rest) makes the pictures before it
# "partial" too, so the figure can come out late, never early; the listing of
# ZV_BENCH_VERBOSE=1 says where each partial picture differs.
# A run is clean when its first visible picture is the window in the page's
# plain colour #20271f or the home view with its data, and every picture before
# the home view is one of those: not black, not GTK's grey, and no page drawn
# before its data, in fallback fonts or without its pictures.
#
# BUILD_DIR (default build/bench-startup) is configured and built when needed,
# with a demo network port of its own ($ZV_BENCH_PORT, default 8798). The budget
# is $ZV_BENCH_BUDGET_MS (default 600) for the median. ZV_BENCH_SHOTS=DIR keeps
# each run's pictures there (DIR/run-N/). Exits with 2 when the median is over the
# budget or a run was not clean. Not part of CI; it is correct on a busy machine,
# but its figures mean the most on a quiet one. A round of five takes about a
# minute once BUILD_DIR is built (the first build takes several); the load is
# printed before and after it.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/bench-startup}")
runs=${ZV_BENCH_RUNS:-5}
budget=${ZV_BENCH_BUDGET_MS:-600}

source "$root/bench/support/window.sh"
bench_window_enter "$build" 8798 startup_frame_watch startup_webkit_floor

# Inside a virtual display with a session bus and a Secret Service (with-services.sh).
launcher="$build/apps/launcher/entry/zolvantia-launcher"
watch="$build/bench/startup/startup_frame_watch"
floor="$build/bench/startup/startup_webkit_floor"
log=$(mktemp)
stop() {
  set +e
  kill -TERM "$net_pid" 2>/dev/null
  wait "$net_pid" 2>/dev/null
  rm -f "$log"
}
trap stop EXIT
bench_demo_network "$build" "$log"

echo "bench: load before the runs: $(uptime)"
windows=() homes=() floors=() unclean=0
for run in $(seq "$runs"); do
  shots=()
  if [ -n "${ZV_BENCH_SHOTS:-}" ]; then
    mkdir -p "$ZV_BENCH_SHOTS/run-$run"
    shots=(--shots "$ZV_BENCH_SHOTS/run-$run")
  fi
  line=$("$watch" --mask-right 16 --tolerance 16 "${shots[@]}" -- "$launcher")
  value() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$line"; }
  window=$(value window_ms) home=$(value home_ms) verdict=$(value verdict) first=$(value first)
  printf 'bench: run %d: window %s ms (first picture %s), home with data %s ms, %s\n' \
    "$run" "$window" "$first" "$home" "$verdict"
  [ -n "${ZV_BENCH_VERBOSE:-}" ] && echo "bench:   $line"
  windows+=("$window") homes+=("$home")
  [ "$verdict" = clean ] || unclean=$((unclean + 1))
  line=$("$watch" --mask-right 16 --tolerance 16 -- "$floor")
  floors+=("$(value home_ms)")
  printf 'bench: run %d: WebKitGTK floor, page shown %s ms\n' "$run" "$(value home_ms)"
done
echo "bench: load after the runs: $(uptime)"

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
window_median=$(median "${windows[@]}")
home_median=$(median "${homes[@]}")
echo "bench: window shown at ${window_median} ms (median of ${runs})"
floor_median=$(median "${floors[@]}")
echo "bench: WebKitGTK floor (one window, one static page from memory): ${floor_median} ms from exec to its page (median of ${runs})"
echo "start-up: ${home_median} ms from exec to the home view with its data (median of ${runs}; budget ${budget} ms); clean first frame in $((runs - unclean)) of ${runs} runs"
status=0
if awk -v m="$home_median" -v b="$budget" 'BEGIN { exit !(m < 0 || m > b) }' || ((unclean > 0)); then
  status=2
fi
echo "ours / strongest peer: $(awk -v a="$home_median" -v b="$floor_median" 'BEGIN { printf (b > 0) ? "%.2f" : "n/a", a / (b > 0 ? b : 1) }') (exec to the home view with its data; the peer: WebKitGTK's floor, exec to its one static page)"
exit "$status"
