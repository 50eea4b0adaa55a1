# Sourced by the benchmarks that run the launcher's window (bench/startup,
# bench/memory); the caller sets $root to the repository. Not part of CI.

# bench_window_enter BUILD_DIR DEFAULT_PORT TARGET...: outside, configures
# BUILD_DIR (RelWithDebInfo, the benchmarks on, a demo network port of its own:
# $ZV_BENCH_PORT or DEFAULT_PORT, so that it does not meet a demo network that
# someone else runs), builds the launcher, the demo network and the TARGETs, and
# runs the calling script again inside scripts/with-services.sh (a virtual
# display, a session bus, a Secret Service) with a temporary home, then ends with
# its status. Inside, it sets $port to the configured port and returns. When the
# caller set $bench_user, the inside runs as that user, with the temporary home
# its own: the build folder must be readable by it.
bench_window_enter() {
  local build=$1 port_default=$2
  shift 2
  if [ -n "${ZV_BENCH_INSIDE:-}" ]; then
    port=$ZV_BENCH_PORT
    return 0
  fi
  if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^ZV_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF \
      -DZV_BENCH=ON -DZV_DEMO_PORT="${ZV_BENCH_PORT:-$port_default}" >/dev/null
  fi
  local configured
  configured=$(sed -n 's/^ZV_DEMO_PORT:STRING=//p' "$build/CMakeCache.txt")
  cmake --build "$build" --target zolvantia-launcher zolvantia-demo-network "$@" \
    -- -j"${ZV_BENCH_JOBS:-3}" >/dev/null
  local home status=0 as=() network=
  home=$(mktemp -d /tmp/zv-bench.XXXXXX)
  if [ -n "${bench_user:-}" ]; then
    chown "$bench_user": "$home"
    as=(runuser -u "$bench_user" --)
    # The demo network's keys are readable by the build's owner only: the
    # network runs out here, as that owner.
    port=$configured
    bench_demo_network "$build" "$home/network.log"
    network=outside
  fi
  "${as[@]}" env ZV_BENCH_INSIDE=1 ZV_BENCH_PORT="$configured" ZV_BENCH_NETWORK="$network" \
    "$root/scripts/with-services.sh" "$home/home" "$0" "$build" || status=$?
  if [ -n "$network" ]; then
    kill -TERM "$net_pid" 2>/dev/null
    wait "$net_pid" 2>/dev/null || true  # ended by the signal above
  fi
  rm -rf "$home"
  exit "$status"
}

# bench_demo_network BUILD_DIR LOG: starts BUILD_DIR's demo network on $port,
# writing to LOG, sets $net_pid and returns once it serves. Inside, when the
# network runs outside already, it only leaves $net_pid empty.
bench_demo_network() {
  if [ -n "${ZV_BENCH_INSIDE:-}" ] && [ "${ZV_BENCH_NETWORK:-}" = outside ]; then
    net_pid=
    return 0
  fi
  "$1/tools/demo-network/zolvantia-demo-network" --dir "$1/demo-network" --port "$port" >"$2" 2>&1 &
  net_pid=$!
  for _ in $(seq 300); do
    grep -q '^demo network on ' "$2" && return 0
    kill -0 "$net_pid" 2>/dev/null || { cat "$2" >&2; echo "bench: the demo network did not start" >&2; exit 1; }
    sleep 0.1
  done
}
