#!/usr/bin/env bash
# A warm re-verify of an installed runtime against find | xargs -P sha1sum.
#
#   bench/runtime/run.sh [ASSETS [LIBRARIES [ASSET_BYTES]]]
#
# Builds runtime_bench (Release), installs the vendor world once into
# $ZV_BENCH_DIR (default /tmp/zv-runtime-bench) and prints the warm timings and their
# ratio. The folder is removed at the end unless ZV_BENCH_KEEP=1. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/support/build.sh"
work=${ZV_BENCH_DIR:-/tmp/zv-runtime-bench}

bench_build runtime_bench

bench_fresh_dir "$work"

"$root/build/bench/bench/runtime/runtime_bench" "$work" "$@"
