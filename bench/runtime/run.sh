#!/usr/bin/env bash
# A warm re-verify of an installed runtime against openssl dgst -sha1 (and sha1sum, for
# reference) over the same files in one batch per core.
#
#   bench/runtime/run.sh [ASSETS [LIBRARIES [ASSET_BYTES]]]
#
# Builds runtime_bench (Release), installs the vendor world once into
# $ZV_BENCH_DIR (default /tmp/zv-runtime-bench) and prints the medians of ZV_BENCH_RUNS
# warm runs (default 5) and ours over the strongest peer. The folder is removed at the
# end unless ZV_BENCH_KEEP=1. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/support/build.sh"
work=${ZV_BENCH_DIR:-/tmp/zv-runtime-bench}

bench_build runtime_bench

bench_fresh_dir "$work"

echo "bench: load before the runs: $(uptime)"
"$root/build/bench/bench/runtime/runtime_bench" "$work" "$@"
echo "bench: load after the runs: $(uptime)"
