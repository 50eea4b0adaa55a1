#!/usr/bin/env bash
# Warm Play: prepare_server and launch_game on an up-to-date instance (2 GiB
# build) and runtime (about 800 MB), against openssl dgst -sha256 over the build
# plus openssl dgst -sha1 over the runtime in one batch per core (and coreutils'
# sha256sum + sha1sum, for reference).
#
#   bench/play/run.sh [--runs N] [--build-files N] [--build-mib N]
#                     [--assets N] [--libraries N] [--asset-bytes N] [--settled-ms N]
#
# Builds play_bench (Release) and runs it in $ZV_BENCH_DIR (default
# /tmp/zv-play-bench), which is removed at the end unless ZV_BENCH_KEEP=1.
# Prints the medians of several runs and their ratios. Not part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/support/build.sh"
work=${ZV_BENCH_DIR:-/tmp/zv-play-bench}

bench_build play_bench

bench_fresh_dir "$work"

echo "bench: load before the runs: $(uptime)"
"$root/build/bench/bench/play/play_bench" "$work" "$@"
echo "bench: load after the runs: $(uptime)"
