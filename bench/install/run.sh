#!/usr/bin/env bash
# A whole cold install of the benchmark-sized vendor world against curl --parallel
# fetching the same files from the same loopback server.
#
#   bench/install/run.sh [ASSETS [LIBRARIES [ASSET_BYTES]]]
#
# Builds install_bench (Release) and runs it ZV_BENCH_RUNS times (default 3) in
# $ZV_BENCH_DIR (default /tmp/zv-install-bench), removed at the end unless
# ZV_BENCH_KEEP=1. Prints each run's times and ratio and their medians. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${ZV_BENCH_DIR:-/tmp/zv-install-bench}

if [ -z "${ZV_BENCH_BIN:-}" ]; then
  echo "bench: building install_bench (Release)"
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON \
    -DZV_TESTS=OFF >/dev/null
  cmake --build "$root/build/bench" --target install_bench -j3 >/dev/null
fi
bin=${ZV_BENCH_BIN:-$root/build/bench/bench/install/install_bench}

rm -rf "$work"
mkdir -p "$work"
cleanup() {
  if [ "${ZV_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

echo "bench: $(uptime)"
"$bin" "$work" "${ZV_BENCH_RUNS:-3}" "$@"
