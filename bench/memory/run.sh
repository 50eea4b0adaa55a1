#!/usr/bin/env bash
# The launcher's memory at rest, twice: at the idle after a fresh start, and at
# the idle after a player's whole road (sign-in, the install of a server's build
# with Java and the game, the game played and ended). Each time a RelWithDebInfo
# launcher runs under Xvfb against the loopback demo network until its memory
# stops moving, then the resident size (RSS) and the proportional set size (PSS,
# from /proc/PID/smaps_rollup) of the launcher and every process below it (the
# WebKit web and network processes) are summed.
#
#   bench/memory/run.sh [BUILD_DIR]
#
# BUILD_DIR (default build/bench-memory) is configured and built when needed, with a
# demo network port of its own ($ZV_BENCH_PORT, default 8797) so that it does not
# meet a demo network that someone else runs. The budget is $ZV_BENCH_BUDGET_MB
# (default 300) of summed RSS at both rests, the resident sizes of the three
# processes added up, which counts the libraries that they all map (WebKit,
# JavaScriptCore, the GL stack) once per process. ZV_BENCH_MEASURE=pss budgets the
# summed PSS instead: what the three together take from the machine.
# The fresh start is the launcher itself. The road is memory_road (road.cpp): the
# launcher's own entry and window, whose page is driven as a player clicks it;
# once the game runs, this script ends the game as a player closing it would
# (SIGTERM) and waits for the rest after it.
# Whenever the window has rested ten seconds after its last work (the page's load,
# a command, an answer, an event such as the game's end, a click), the launcher
# and the page's web process give back memory (free heap, the pages of the code and
# constants they map, which stay in the file cache), and the web process gives back its caches and free heap
# every fifteen seconds while it holds more than its limit: all of it happens
# inside the waits below. ZV_BENCH_ROAD=0 measures the fresh start only.
# ZV_BENCH_DETAIL=1 adds each process's RSS by mapping. ZV_BENCH_SHOT=FILE.png
# saves the screen as measured (FILE-road.png for the road). The script exits
# with 2 when the launcher is over the budget at either rest. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/bench-memory}")
budget=${ZV_BENCH_BUDGET_MB:-300}
measure=${ZV_BENCH_MEASURE:-rss}
settle=${ZV_BENCH_SETTLE:-120}   # seconds at most to wait for each idle
road_limit=${ZV_BENCH_ROAD_LIMIT:-1200}   # seconds at most for the road up to the game

source "$root/bench/support/window.sh"
bench_window_enter "$build" 8797 memory_road

# Inside a virtual display with a session bus and a Secret Service (with-services.sh).
launcher="$build/apps/launcher/entry/zolvantia-launcher"
road="$build/apps/launcher/entry/memory_road"
log=$(mktemp)
out=$(mktemp)
launcher_pid=
stop_launcher() {
  if [ -n "$launcher_pid" ]; then
    kill -TERM "$launcher_pid" 2>/dev/null
    wait "$launcher_pid" 2>/dev/null || true  # ended by the signal above
    launcher_pid=
  fi
}
stop() {
  set +e
  stop_launcher
  kill -TERM "$net_pid" 2>/dev/null
  wait "$net_pid" 2>/dev/null
  rm -f "$log" "$out"
}
trap stop EXIT
bench_demo_network "$build" "$log"

# The launcher and everything below it.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}
kb() { awk -v key="$2:" '$1 == key { print $2; exit }' "$1" 2>/dev/null || true; }
total_rss() {
  local sum=0 pid v
  for pid in $(tree "$launcher_pid"); do
    v=$(kb /proc/"$pid"/status VmRSS); sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

# Idle: the page's web process is up and the summed RSS moved less than 1 MB over
# the last five seconds, after at least thirty (the give-back comes ten seconds
# after the window's last work, the web process's own within fifteen).
wait_idle() {
  local start=$SECONDS history=() n a b
  while :; do
    kill -0 "$launcher_pid" 2>/dev/null || { echo "bench: the launcher ended early" >&2; exit 1; }
    history+=("$(total_rss)")
    n=${#history[@]}
    if ((SECONDS - start >= 30 && n >= 6)) && pgrep -P "$launcher_pid" >/dev/null; then
      a=${history[n - 6]} b=${history[n - 1]}
      ((a - b < 1024 && b - a < 1024)) && break
    fi
    ((SECONDS - start < settle)) || { echo "bench: no idle state within ${settle} s; measuring anyway" >&2; break; }
    sleep 1
  done
}

# With ZV_BENCH_SHOT=FILE.png, the screen as it is measured, to see that the page
# is still drawn right.
screenshot() {
  [ -n "${ZV_BENCH_SHOT:-}" ] || return 0
  /usr/bin/python3 - "$1" <<'PY' || echo "bench: no screenshot" >&2
import sys
import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], 'png', [], [])
PY
}

# Prints the table of the launcher's processes; sets `used` (kB) to what the
# budget counts.
measure() {
  local rss_sum=0 pss_sum=0 pid name rss pss
  echo "bench: $1"
  printf '%-8s %-28s %10s %10s\n' PID PROCESS RSS_MB PSS_MB
  for pid in $(tree "$launcher_pid"); do
    name=$(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null | awk '{ n = split($1, p, "/"); print p[n] }')
    rss=$(kb /proc/"$pid"/status VmRSS); pss=$(kb /proc/"$pid"/smaps_rollup Pss)
    rss=${rss:-0} pss=${pss:-0}
    rss_sum=$((rss_sum + rss)) pss_sum=$((pss_sum + pss))
    printf '%-8s %-28s %10.1f %10.1f\n' "$pid" "$name" "$(bc <<<"scale=1; $rss/1024")" "$(bc <<<"scale=1; $pss/1024")"
  done
  # With ZV_BENCH_DETAIL=1, where each process's memory lies: RSS by mapping, largest first.
  if [ -n "${ZV_BENCH_DETAIL:-}" ]; then
    for pid in $(tree "$launcher_pid"); do
      echo "== $pid $(tr '\0' ' ' </proc/"$pid"/cmdline | cut -c1-60)"
      awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]" } /^Rss:/ { rss[name] += $2 }
           END { for (n in rss) if (rss[n] >= 2048) printf "%8.1f MB  %s\n", rss[n] / 1024, n }' \
        /proc/"$pid"/smaps | sort -rn | head -25
    done
  fi
  printf '%-8s %-28s %10.1f %10.1f\n' '' 'total' "$(bc <<<"scale=1; $rss_sum/1024")" "$(bc <<<"scale=1; $pss_sum/1024")"
  used=$pss_sum
  [ "$measure" = rss ] && used=$rss_sum
}

# The processes below the launcher that run the demo game.
games() {
  local pid
  for pid in $(tree "$launcher_pid"); do
    grep -q 'pro.zolvantia.demogame.DemoGame' /proc/"$pid"/cmdline 2>/dev/null && echo "$pid"
  done
  return 0
}

echo "bench: load at the start: $(uptime)"
over=0
results=()

# 1. The idle after a fresh start, on the home view.
"$launcher" >/dev/null 2>&1 &
launcher_pid=$!
wait_idle
screenshot "${ZV_BENCH_SHOT:-}"
measure "the idle after a fresh start"
results+=("fresh start: $(bc <<<"scale=1; $used/1024") MB")
((used > budget * 1024)) && over=1
stop_launcher

# 2. The idle after sign-in, an install, a game and its end.
if [ "${ZV_BENCH_ROAD:-1}" != 0 ]; then
  "$road" >"$out" 2>&1 &
  launcher_pid=$!
  start=$SECONDS
  until grep -q '^memory_road: the game runs' "$out"; do
    kill -0 "$launcher_pid" 2>/dev/null || { cat "$out" >&2; echo "bench: the road ended early" >&2; exit 1; }
    ((SECONDS - start < road_limit)) || { cat "$out" >&2; echo "bench: no game within ${road_limit} s" >&2; exit 1; }
    sleep 1
  done
  # Played a little, then closed.
  for _ in $(seq 600); do [ -n "$(games)" ] && break; sleep 0.1; done
  [ -n "$(games)" ] || { echo "bench: the demo game is not running" >&2; exit 1; }
  sleep 5
  kill -TERM $(games)
  for _ in $(seq 600); do [ -z "$(games)" ] && break; sleep 0.1; done
  wait_idle
  [ -n "${ZV_BENCH_SHOT:-}" ] && screenshot "${ZV_BENCH_SHOT%.png}-road.png"
  measure "the idle after sign-in, an install, a game and its end"
  results+=("after the road: $(bc <<<"scale=1; $used/1024") MB")
  ((used > budget * 1024)) && over=1
  stop_launcher
fi

echo "bench: load at the end: $(uptime)"
echo "memory at rest (summed ${measure^^}; budget ${budget} MB): $(IFS=';'; echo "${results[*]}" | sed 's/;/; /g')"
if ((over)); then
  echo "bench: over the budget of ${budget} MB ${measure^^}"
  exit 2
fi
echo "bench: within the budget of ${budget} MB ${measure^^} at every rest"
