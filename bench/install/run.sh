#!/usr/bin/env bash
# A whole cold install of the benchmark-sized vendor world against curl --parallel, and
# eight curl processes over eighths of the list, fetching the same files from the same
# loopback server.
#
#   bench/install/run.sh [ASSETS [LIBRARIES [ASSET_BYTES]]]
#
# Builds install_bench (Release) and runs it ZV_BENCH_RUNS times (default 3) in
# $ZV_BENCH_DIR (default /tmp/zv-install-bench), removed at the end unless
# ZV_BENCH_KEEP=1. Prints each run's times and the medians, and ours over the strongest
# peer. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/support/build.sh"
work=${ZV_BENCH_DIR:-/tmp/zv-install-bench}

if [ -z "${ZV_BENCH_BIN:-}" ]; then
  bench_build install_bench
fi
bin=${ZV_BENCH_BIN:-$root/build/bench/bench/install/install_bench}

bench_fresh_dir "$work"

echo "bench: $(uptime)"
"$bin" "$work" "${ZV_BENCH_RUNS:-3}" "$@"
