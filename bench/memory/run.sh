#!/usr/bin/env bash
# The launcher's memory at idle: a RelWithDebInfo launcher started under Xvfb
# against the loopback demo network, left on its home view until its memory
# stops moving, then the resident size (RSS) and the proportional set size (PSS,
# from /proc/PID/smaps_rollup) of the launcher and every process below it (the
# WebKit web and network processes) are summed.
#
#   bench/memory/run.sh [BUILD_DIR]
#
# BUILD_DIR (default build/bench-memory) is configured and built when needed, with a
# demo network port of its own ($ZV_BENCH_PORT, default 8797) so that it does not
# meet a demo network that someone else runs. The budget is $ZV_BENCH_BUDGET_MB
# (default 300) of summed RSS, the resident sizes of the three processes added up,
# which counts the libraries that they all map (WebKit, JavaScriptCore, the GL
# stack) once per process. ZV_BENCH_MEASURE=pss budgets the summed PSS instead:
# what the three together take from the machine. Ten seconds after the page's
# first load the launcher and the page's web process give back their start-up
# memory (free heap, library pages that only ran while starting), and the web
# process gives back its caches and free heap every fifteen seconds while it holds
# more than its limit: all of it happens inside the wait below. ZV_BENCH_DETAIL=1 adds
# each process's RSS by mapping.
# ZV_BENCH_SHOT=FILE.png saves the screen as measured. The script exits with 2 when
# the launcher is over the budget. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/bench-memory}")
port=${ZV_BENCH_PORT:-8797}
budget=${ZV_BENCH_BUDGET_MB:-300}
measure=${ZV_BENCH_MEASURE:-rss}
settle=${ZV_BENCH_SETTLE:-120}   # seconds at most to wait for the idle home view

if [ -z "${ZV_BENCH_INSIDE:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF \
      -DZV_DEMO_PORT="$port" >/dev/null
  fi
  configured=$(sed -n 's/^ZV_DEMO_PORT:STRING=//p' "$build/CMakeCache.txt")
  cmake --build "$build" --target zolvantia-launcher zolvantia-demo-network -- -j"${ZV_BENCH_JOBS:-3}" >/dev/null
  home=$(mktemp -d /tmp/zv-memory-bench.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  ZV_BENCH_INSIDE=1 ZV_BENCH_PORT="$configured" "$root/scripts/with-services.sh" "$home/home" "$0" "$build"
  exit $?
fi

# Inside a virtual display with a session bus and a Secret Service (with-services.sh).
net="$build/tools/demo-network/zolvantia-demo-network"
launcher="$build/apps/launcher/entry/zolvantia-launcher"
log=$(mktemp)
"$net" --dir "$build/demo-network" --port "$port" >"$log" 2>&1 &
net_pid=$!
launcher_pid=
stop() {
  set +e
  if [ -n "$launcher_pid" ]; then kill -TERM "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null; fi
  kill -TERM "$net_pid" 2>/dev/null
  wait "$net_pid" 2>/dev/null
  rm -f "$log"
}
trap stop EXIT
for _ in $(seq 300); do
  grep -q '^demo network on ' "$log" && break
  kill -0 "$net_pid" 2>/dev/null || { cat "$log" >&2; echo "bench: the demo network did not start" >&2; exit 1; }
  sleep 0.1
done

"$launcher" >/dev/null 2>&1 &
launcher_pid=$!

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
# the last five seconds, after at least thirty (the launcher's own give-back comes
# ten seconds after the page's first load, the web process's within fifteen).
start=$SECONDS
history=()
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

# With ZV_BENCH_SHOT=FILE.png, the screen as it is measured, to see that the page
# is still drawn right.
if [ -n "${ZV_BENCH_SHOT:-}" ]; then
  /usr/bin/python3 - "$ZV_BENCH_SHOT" <<'PY' || echo "bench: no screenshot" >&2
import sys
import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], 'png', [], [])
PY
fi

printf '%-8s %-28s %10s %10s\n' PID PROCESS RSS_MB PSS_MB
rss_sum=0 pss_sum=0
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
if ((used > budget * 1024)); then
  echo "bench: over the budget of ${budget} MB ${measure^^}"
  exit 2
fi
echo "bench: within the budget of ${budget} MB ${measure^^}"
