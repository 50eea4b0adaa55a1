#!/usr/bin/env bash
# The launcher's memory at rest, twice: at the idle after a fresh start, and at
# the idle after a player's whole road (sign-in, the install of a server's build
# with Java and the game, the game played and ended). Each time a RelWithDebInfo
# launcher runs under Xvfb against the loopback demo network until its memory
# stops moving; then, for the launcher and every process below it (the WebKit
# web and network processes), this sums:
#   USS  what the processes hold alone (Private_Clean + Private_Dirty + Swap of
#        /proc/PID/smaps_rollup): what the machine gets back when they end;
#   PSS  the proportional set size: their own pages plus their share of the
#        pages they map with other processes (the libraries);
#   RSS  the resident size, which counts every library they all map (WebKit,
#        JavaScriptCore, GTK) once per process, beside them.
# The budget is on the summed USS. Other WebKit processes on the machine map the
# same library pages and so lower the launcher's USS and PSS while they run: their
# number is printed with each figure.
#
#   bench/memory/run.sh [BUILD_DIR]
#
# It runs as a player does, as an ordinary user: memory that root can page out
# (the pages of files it could not write) stays resident for a player. Run it as
# one, or as root with ZV_BENCH_USER=NAME naming one (created with `useradd -m
# NAME`), which must be able to read BUILD_DIR; the build and the demo network
# then run as root, the launcher and its display as NAME.
#
# BUILD_DIR (default build/bench-memory) is configured and built when needed, with a
# demo network port of its own ($ZV_BENCH_PORT, default 8797) so that it does not
# meet a demo network that someone else runs. The budget is $ZV_BENCH_BUDGET_MB
# (default 80) of summed USS at both rests.
# The fresh start is the launcher itself. The road is memory_road (road.cpp): the
# launcher's own entry and window, whose page is driven as a player clicks it;
# once the game runs, this script ends the game as a player closing it would
# (SIGTERM) and waits for the rest after it. Last, WebKitGTK's floor (one window
# with one static page, bench/startup/webkit_floor.cpp) is measured the same way:
# what any WebKitGTK window holds, the strongest peer this machine has (no other
# launcher shows a page through WebKitGTK here, and any that did would hold at
# least this). The floor starts WebKitGTK with the launcher's own code for it
# (zv_webkit_start: no GL in the window's process, no JIT in either, the same
# web context and view settings), so what it holds is what the launcher's
# WebKitGTK would hold with nothing to show. It does less than the launcher (no
# back end, no page of its own), so its ratio is a floor, never a fair race;
# ZV_BENCH_FLOOR=0 skips it. At the end each of the three processes (ui: the
# launcher's own, or the floor's; network; web) is printed beside the floor's,
# with the mappings where ours holds 0.3 MB or more above or below the floor's
# process: where the launcher's extra megabytes sit.
# A run takes about three minutes once the build is there (the first build of
# BUILD_DIR takes several), most of it in the three waits for an idle; its
# figures mean the most on a quiet machine with no other WebKit process, and
# the load and that number are printed with each figure.
# The page's web process gives back its caches and free heap every fifteen
# seconds while it holds more than its limit (WebKit's memory-pressure settings):
# that happens inside the waits below. ZV_BENCH_ROAD=0 measures the fresh start only.
# ZV_BENCH_DETAIL=1 adds each process's USS and RSS by mapping. ZV_BENCH_SHOT=FILE.png
# saves the screen as measured (FILE-road.png for the road). The script exits
# with 2 when the launcher is over the budget at either rest. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/bench-memory}")
budget=${ZV_BENCH_BUDGET_MB:-80}
settle=${ZV_BENCH_SETTLE:-120}   # seconds at most to wait for each idle
road_limit=${ZV_BENCH_ROAD_LIMIT:-1200}   # seconds at most for the road up to the game

if [ -z "${ZV_BENCH_INSIDE:-}" ] && [ "$(id -u)" = 0 ]; then
  bench_user=${ZV_BENCH_USER:-}
  if [ -z "$bench_user" ] || [ "$(id -u "$bench_user" 2>/dev/null || echo 0)" = 0 ]; then
    echo "bench: run this as an ordinary user, or as root with ZV_BENCH_USER=NAME of one" >&2
    exit 1
  fi
fi
source "$root/bench/support/window.sh"
bench_window_enter "$build" 8797 memory_road startup_webkit_floor

# Inside a virtual display with a session bus and a Secret Service (with-services.sh).
if [ "$(id -u)" = 0 ]; then
  echo "bench: the launcher would run as root; a player's does not" >&2
  exit 1
fi
launcher="$build/apps/launcher/entry/zolvantia-launcher"
road="$build/apps/launcher/entry/memory_road"
floor="$build/bench/startup/startup_webkit_floor"
log=$(mktemp)
out=$(mktemp)
kept=$(mktemp -d)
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
  if [ -n "${net_pid:-}" ]; then
    kill -TERM "$net_pid" 2>/dev/null
    wait "$net_pid" 2>/dev/null
  fi
  rm -rf "$log" "$out" "$kept"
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
# A process's USS in kB.
uss() {
  local rollup=/proc/$1/smaps_rollup
  [ -r "$rollup" ] || { echo 0; return; }
  awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" || $1 == "Swap:" { sum += $2 }
       END { print sum + 0 }' "$rollup" 2>/dev/null || true
}
total_uss() {
  local sum=0 pid u
  for pid in $(tree "$launcher_pid"); do u=$(uss "$pid"); sum=$((sum + ${u:-0})); done
  echo "$sum"
}

# Idle: the page's web process is up and the summed USS moved less than 1 MB over
# the last five seconds, after at least thirty (the web process's own give-back
# comes within fifteen).
wait_idle() {
  local start=$SECONDS history=() n a b
  while :; do
    kill -0 "$launcher_pid" 2>/dev/null || { echo "bench: the launcher ended early" >&2; exit 1; }
    history+=("$(total_uss)")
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

mb() { bc <<<"scale=1; $1/1024"; }

# WebKit processes on the machine that are not the launcher's: they map the same
# library pages, which then count in no USS of the launcher's, so its USS comes
# out lower while they run.
others() {
  local own pid n=0
  own=" $(tree "$launcher_pid" | tr '\n' ' ') "
  for pid in $(grep -l '^WebKit' /proc/[0-9]*/comm 2>/dev/null | cut -d/ -f3); do
    [[ $own == *" $pid "* ]] || n=$((n + 1))
  done
  echo "$n"
}

# Which of the three a process is: the program's own (ui), WebKit's network or
# web process; any other process by its name.
role() {
  if [ "$1" = "$launcher_pid" ]; then
    echo ui
  else
    case $2 in
      WebKitNetworkProcess) echo network ;;
      WebKitWebProcess) echo web ;;
      *) echo "$2" ;;
    esac
  fi
}

# A process's USS by mapping, "KB NAME" a line: a file by its name (the
# program's own executable as "(the program)", which differs between ours and
# the floor), anonymous memory as [anonymous], [heap], [stack].
maps() {
  local exe
  exe=$(readlink /proc/"$1"/exe 2>/dev/null || true)
  awk -v exe="$exe" '
    /^[0-9a-f]+-[0-9a-f]+ / {
      name = (NF >= 6) ? $6 : "[anonymous]"
      if (name == exe) name = "(the program)"
      else if (name ~ /^\//) { n = split(name, p, "/"); name = p[n] }
    }
    /^Private_(Clean|Dirty):/ || /^Swap:/ { own[name] += $2 }
    END { for (n in own) if (own[n] > 0) printf "%d %s\n", own[n], n }' /proc/"$1"/smaps 2>/dev/null || true
}

# Prints the table of the launcher's processes; sets `used` (kB of summed USS,
# what the budget counts) and `line` (the three sums). Keeps each process's USS
# and its USS by mapping under $kept/TAG.ROLE.{uss,maps} for the comparison
# with the floor at the end.
measure() {
  local tag=$1 uss_sum=0 pss_sum=0 rss_sum=0 pid name u pss rss r
  shift
  echo "bench: $1 (load: $(cut -d' ' -f1-3 /proc/loadavg); other WebKit processes: $(others))"
  printf '%-8s %-28s %10s %10s %10s\n' PID PROCESS USS_MB PSS_MB RSS_MB
  for pid in $(tree "$launcher_pid"); do
    name=$(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null | awk '{ n = split($1, p, "/"); print p[n] }')
    u=$(uss "$pid"); pss=$(kb /proc/"$pid"/smaps_rollup Pss); rss=$(kb /proc/"$pid"/status VmRSS)
    u=${u:-0} pss=${pss:-0} rss=${rss:-0}
    uss_sum=$((uss_sum + u)) pss_sum=$((pss_sum + pss)) rss_sum=$((rss_sum + rss))
    printf '%-8s %-28s %10.1f %10.1f %10.1f\n' "$pid" "$name" "$(mb "$u")" "$(mb "$pss")" "$(mb "$rss")"
    r=$(role "$pid" "$name")
    echo "$u" >>"$kept/$tag.$r.uss"
    maps "$pid" >>"$kept/$tag.$r.maps"
  done
  # With ZV_BENCH_DETAIL=1, where each process's memory lies: USS and RSS by
  # mapping, largest USS first.
  if [ -n "${ZV_BENCH_DETAIL:-}" ]; then
    for pid in $(tree "$launcher_pid"); do
      echo "== $pid $(tr '\0' ' ' </proc/"$pid"/cmdline | cut -c1-60)"
      awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]" }
           /^Private_(Clean|Dirty):/ || /^Swap:/ { own[name] += $2 }
           /^Rss:/ { rss[name] += $2 }
           END { for (n in rss) if (own[n] >= 512 || rss[n] >= 2048)
                   printf "%8.1f MB USS %8.1f MB RSS  %s\n", own[n] / 1024, rss[n] / 1024, n }' \
        /proc/"$pid"/smaps | sort -rn | head -25
    done
  fi
  printf '%-8s %-28s %10.1f %10.1f %10.1f\n' '' 'total' "$(mb "$uss_sum")" "$(mb "$pss_sum")" "$(mb "$rss_sum")"
  used=$uss_sum
  line="USS $(mb "$uss_sum") MB, PSS $(mb "$pss_sum") MB (RSS $(mb "$rss_sum") MB; other WebKit processes: $(others))"
}

# The processes below the launcher that run the demo game.
games() {
  local pid
  for pid in $(tree "$launcher_pid"); do
    grep -q 'pro.zolvantia.demogame.DemoGame' /proc/"$pid"/cmdline 2>/dev/null && echo "$pid"
  done
  return 0
}

echo "bench: as $(id -un), load at the start: $(uptime)"
over=0
results=()

# 1. The idle after a fresh start, on the home view.
"$launcher" >/dev/null 2>&1 &
launcher_pid=$!
wait_idle
screenshot "${ZV_BENCH_SHOT:-}"
measure fresh "the idle after a fresh start"
results+=("fresh start: $line")
fresh_used=$used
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
  measure road "the idle after sign-in, an install, a game and its end"
  results+=("after the road: $line")
  road_used=$used
  ((used > budget * 1024)) && over=1
  stop_launcher
fi

# 3. The peer: WebKitGTK's floor, the least a program that shows a page through
# WebKitGTK holds (bench/startup/webkit_floor.cpp: one window of the launcher's
# size, one static page from memory, no back end), measured the same way at its
# idle.
if [ "${ZV_BENCH_FLOOR:-1}" != 0 ]; then
  "$floor" >/dev/null 2>&1 &
  launcher_pid=$!
  wait_idle
  measure floor "WebKitGTK's floor at its idle"
  floor_line=$line
  floor_used=$used
  stop_launcher
fi

echo "bench: load at the end: $(uptime)"
echo "memory at rest (summed over the launcher's processes; budget ${budget} MB USS):"
printf '  %s\n' "${results[@]}"
if [ -n "${floor_line:-}" ]; then
  echo "  WebKitGTK's floor (one window, one static page): $floor_line"
fi
if ((over)); then
  echo "bench: over the budget of ${budget} MB USS"
else
  echo "bench: within the budget of ${budget} MB USS at every rest"
fi
# Ours beside the floor, process by process, and where our extra megabytes
# sit: the mappings whose USS differs from the floor's process by 0.3 MB or more.
sum_of() { [ -f "$kept/$1.$2.uss" ] && awk '{ s += $1 } END { print s + 0 }' "$kept/$1.$2.uss" || echo 0; }
if [ -n "${floor_used:-}" ] && ((floor_used > 0)); then
  tags=(fresh)
  [ -n "${road_used:-}" ] && tags+=(road)
  echo "per process, USS in MB, ours beside WebKitGTK's floor (started as the launcher starts WebKitGTK):"
  printf '  %-9s %8s' process floor
  for tag in "${tags[@]}"; do printf ' %8s %8s' "$tag" "over"; done
  echo
  roles=(ui network web)
  for tag in floor "${tags[@]}"; do
    for f in "$kept/$tag".*.uss; do
      [ -e "$f" ] || continue
      r=${f#"$kept/$tag."} r=${r%.uss}
      [[ " ${roles[*]} " == *" $r "* ]] || roles+=("$r")
    done
  done
  for r in "${roles[@]}" total; do
    if [ "$r" = total ]; then f=$floor_used; else f=$(sum_of floor "$r"); fi
    printf '  %-9s %8.1f' "$r" "$(mb "$f")"
    for tag in "${tags[@]}"; do
      if [ "$r" = total ]; then o=$(eval echo "\$${tag}_used"); else o=$(sum_of "$tag" "$r"); fi
      printf ' %8.1f %+8.1f' "$(mb "$o")" "$(mb $((o - f)))"
    done
    echo
  done
  for tag in "${tags[@]}"; do
    for r in "${roles[@]}"; do
      touch "$kept/floor.$r.maps" "$kept/$tag.$r.maps"
      awk -v label="$tag, $r:" '
        { name = substr($0, index($0, " ") + 1) }
        NR == FNR { floor[name] += $1; names[name] = 1; next }
        { ours[name] += $1; names[name] = 1 }
        END {
          for (n in names) {
            d = ours[n] - floor[n]
            if (d >= 307 || d <= -307) { printf "%d\t%+.1f %s\n", (d < 0 ? -d : d), d / 1024, n; shown += d }
            else rest += d
            all += d
          }
          printf "%d\t%+.1f (the other mappings together)\n", -1, rest / 1024
          printf "%d\t%s %+.1f MB\n", -2, label, all / 1024
        }' "$kept/floor.$r.maps" "$kept/$tag.$r.maps" |
        sort -t$'\t' -k1,1nr | awk -F'\t' '
          $1 == -2 { head = $2; next }
          { items = items (items ? ", " : "") $2 }
          END { printf "  where ours differs from the floor, %s %s\n", head, items }'
    done
  done

  ratio() { awk -v a="$1" -v b="$floor_used" 'BEGIN { printf "%.2f", a / b }'; }
  road_ratio=""
  [ -n "${road_used:-}" ] && road_ratio="; after the road $(ratio "$road_used")"
  echo "ours / strongest peer: $(ratio "$fresh_used") (summed USS at the fresh start${road_ratio}; the peer: WebKitGTK's floor, one window with one static page and no back end)"
fi
((over)) && exit 2
exit 0
