# Sourced by the benchmarks' run.sh scripts; the caller sets $root to the
# repository. Not part of CI.

# bench_build TARGET: builds one benchmark in build/bench (Release).
bench_build() {
  echo "bench: building $1 (Release)"
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON \
    -DZV_TESTS=OFF >/dev/null
  cmake --build "$root/build/bench" --target "$1" -j3 >/dev/null
}

# bench_fresh_dir DIR: empties DIR for a run and removes it when the script
# ends, unless ZV_BENCH_KEEP=1.
bench_fresh_dir() {
  bench_dir=$1
  rm -rf "$bench_dir"
  mkdir -p "$bench_dir"
  trap 'if [ "${ZV_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$bench_dir"; fi' EXIT
}
