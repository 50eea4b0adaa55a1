# Sourced by the benchmarks that run the launcher's window (bench/startup,
# bench/memory); the caller sets $root to the repository. Not part of CI.

# bench_window_enter BUILD_DIR DEFAULT_PORT TARGET...: outside, configures
# BUILD_DIR (RelWithDebInfo, the benchmarks on, a demo network port of its own:
# $ZV_BENCH_PORT or DEFAULT_PORT, so that it does not meet a demo network that
# someone else runs), builds the launcher, the demo network and the TARGETs, and
# runs the calling script again inside scripts/with-services.sh (a virtual
# display, a session bus, a Secret Service) with a temporary home, then ends with
# its status. Inside, it sets $port to the configured port and returns.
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
  local home status=0
  home=$(mktemp -d /tmp/zv-bench.XXXXXX)
  ZV_BENCH_INSIDE=1 ZV_BENCH_PORT="$configured" "$root/scripts/with-services.sh" "$home/home" "$0" \
    "$build" || status=$?
  rm -rf "$home"
  exit "$status"
}

# bench_demo_network BUILD_DIR LOG: starts BUILD_DIR's demo network on $port,
# writing to LOG, sets $net_pid and returns once it serves.
bench_demo_network() {
  "$1/tools/demo-network/zolvantia-demo-network" --dir "$1/demo-network" --port "$port" >"$2" 2>&1 &
  net_pid=$!
  for _ in $(seq 300); do
    grep -q '^demo network on ' "$2" && return 0
    kill -0 "$net_pid" 2>/dev/null || { cat "$2" >&2; echo "bench: the demo network did not start" >&2; exit 1; }
    sleep 0.1
  done
}
