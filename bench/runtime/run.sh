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
work=${ZV_BENCH_DIR:-/tmp/zv-runtime-bench}

echo "bench: building runtime_bench (Release)"
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON \
  -DZV_TESTS=OFF >/dev/null
cmake --build "$root/build/bench" --target runtime_bench -j3 >/dev/null

rm -rf "$work"
mkdir -p "$work"
cleanup() {
  if [ "${ZV_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

"$root/build/bench/bench/runtime/runtime_bench" "$work" "$@"
