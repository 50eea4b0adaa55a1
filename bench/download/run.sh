#!/usr/bin/env bash
# The download engine against aria2c, curl and eight curls on loopback HTTPS, served by
# nginx.
#
#   bench/download/run.sh
#
# Makes 4,000 files with a game-asset-like spread of sizes (most between 1 KB and
# 500 KB, about 800 MB in all), serves them with nginx on 127.0.0.1 over HTTPS and
# downloads the set four ways, each into an empty folder: run_batch_blocking (40 in
# flight, every size and SHA-1 checked), aria2c -j 40, curl --parallel --parallel-max 40
# (one process, one thread), and eight curl processes at once, each over an eighth of
# the list with --parallel-max 5 (40 connections in all, every core busy). Then a second
# round in which every file is already there: the engine sends conditional requests from
# its sidecars, aria2c its --conditional-get and curl its -z time condition, which nginx
# answers with 304.
#
# Data lives under $ZV_BENCH_DIR (default /tmp/zv-download-bench) and is removed at the
# end unless ZV_BENCH_KEEP=1. Not part of CI.
#
# Every round runs ZV_BENCH_RUNS times (default 3), first with all cores and then with
# each tool pinned to two (taskset -c 0,1; nginx keeps every core). The summary gives
# the median wall time, CPU time and peak resident size of each tool (for the eight
# curls: their summed CPU time and the largest one's peak), ours over the best peer for
# each run with their median, and the load average at the start of each run (the
# machine may be shared). The last line is ours over the strongest peer, cold and
# cached, on all cores and on two. The cached round's own limit is printed before it:
# the time of the SHA-1 of every cached byte (openssl dgst -sha1 over the files, in one
# batch per core the round may use) plus the time of the conditional requests alone
# (the eight curls' cached round, which nginx answers with 304). A sync comes before
# every tool, so that no tool pays for the writeback of the one before it.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/support/build.sh"
work=${ZV_BENCH_DIR:-/tmp/zv-download-bench}
limit=${ZV_BENCH_TIMEOUT:-900}   # seconds per tool and round

need=()
command -v aria2c >/dev/null || need+=(aria2)
command -v nginx >/dev/null || need+=(nginx)
installed_nginx=0
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${need[@]}" >/dev/null || { apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null; }
  [[ " ${need[*]} " == *" nginx "* ]] && installed_nginx=1
fi
# The package may have started its default site; that server is none of ours to keep.
if ((installed_nginx)) && [ -f /run/nginx.pid ]; then
  nginx -s quit 2>/dev/null || true
fi

# ZV_BENCH_BIN names a download_bench built elsewhere; ZV_BENCH_BASE_BIN another one (an
# earlier revision) to run beside it as "base".
bench_bin=${ZV_BENCH_BIN:-$root/build/bench/bench/download/download_bench}
base_bin=${ZV_BENCH_BASE_BIN:-}
if [ -z "${ZV_BENCH_BIN:-}" ]; then
  bench_build download_bench
fi

rm -rf "$work"
mkdir -p "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "${ZV_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

echo "bench: making the files"
python3 - "$work" <<'PY'
import hashlib, os, random, sys
work = sys.argv[1]
rng = random.Random(20261216)
sizes = []
# Mostly small assets (sounds, textures, models): log-uniform 1 KB .. 500 KB.
for _ in range(3700):
    sizes.append(int(1000 * (500 ** rng.random())))
# Some larger ones (libraries, jars, packs): log-uniform 500 KB .. 4 MB.
for _ in range(300):
    sizes.append(int(500_000 * (8 ** rng.random())))
scale = 800_000_000 / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
rng.shuffle(sizes)
block = rng.randbytes(8 << 20)
with open(os.path.join(work, "list.tsv"), "w") as out:
    for i, size in enumerate(sizes):
        rel = f"objects/{i % 256:02x}/{i:04d}-{rng.getrandbits(64):016x}"
        path = os.path.join(work, "www", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        start = rng.randrange(0, len(block) - size) if size < len(block) else 0
        data = (block * (size // len(block) + 1))[:size] if size >= len(block) else block[start:start + size]
        # A unique head makes every file distinct.
        data = (f"{i:08d}".encode() + data)[:size]
        with open(path, "wb") as f:
            f.write(data)
        out.write(f"{rel}\t{size}\t{hashlib.sha1(data).hexdigest()}\n")
# The cached round's limit hashes the same files with openssl in one batch per core the
# round may use: the largest file first, each to the batch with the fewest bytes.
rels = []
with open(os.path.join(work, "list.tsv")) as f:
    for line in f:
        rel, size, _ = line.rstrip("\n").split("\t")
        rels.append((int(size), rel))
rels.sort(reverse=True)
for cores in sorted({os.cpu_count() or 1, 2}):
    batches = [[] for _ in range(cores)]
    load = [0] * cores
    for size, rel in rels:
        k = load.index(min(load))
        load[k] += size
        batches[k].append(rel)
    for k, batch in enumerate(batches):
        with open(os.path.join(work, f"sha1-{cores}-{k}.lst"), "wb") as out:
            out.write(b"".join(r.encode() + b"\0" for r in batch))
print(f"bench: {len(sizes)} files, {sum(sizes) / 1e6:.1f} MB, "
      f"{sum(1 for s in sizes if 1000 <= s <= 500_000) * 100 // len(sizes)}% between 1 KB and 500 KB")
PY

echo "bench: test certificate authority and nginx on loopback"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=zv-bench-ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon on;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log"
nginx_pid=$(cat "$work/nginx.pid")
base="https://127.0.0.1:$port"

# aria2c input and curl configs: the same files, each into its own empty folder.
n8=0
while IFS=$'\t' read -r rel size sha; do
  printf '%s/%s\n  out=%s\n' "$base" "$rel" "$rel" >>"$work/aria2.txt"
  printf 'url = "%s/%s"\noutput = "%s/out-curl/%s"\n' "$base" "$rel" "$work" "$rel" >>"$work/curl.txt"
  # Each file needs its own time condition: one block per file, "next" between them.
  [ -s "$work/curl-cached.txt" ] && echo next >>"$work/curl-cached.txt"
  printf 'url = "%s/%s"\noutput = "%s/out-curl/%s"\ntime-cond = "%s/out-curl/%s"\nremote-time\ncacert = "%s/ca.pem"\nsilent\n' \
    "$base" "$rel" "$work" "$rel" "$work" "$rel" "$work" >>"$work/curl-cached.txt"
  # The eight curls: file i goes to the list i mod 8.
  k=$((n8 % 8)); n8=$((n8 + 1))
  printf 'url = "%s/%s"\noutput = "%s/out-curl8/%s"\n' "$base" "$rel" "$work" "$rel" >>"$work/curl8-$k.txt"
  [ -s "$work/curl8-cached-$k.txt" ] && echo next >>"$work/curl8-cached-$k.txt"
  printf 'url = "%s/%s"\noutput = "%s/out-curl8/%s"\ntime-cond = "%s/out-curl8/%s"\nremote-time\ncacert = "%s/ca.pem"\nsilent\n' \
    "$base" "$rel" "$work" "$rel" "$work" "$rel" "$work" >>"$work/curl8-cached-$k.txt"
done <"$work/list.tsv"
count=$(wc -l <"$work/list.tsv")

# Eight curl processes at once, each over its eighth ("cold" or "cached"); fails when one
# of them does.
cat >"$work/curl8.sh" <<SH
#!/usr/bin/env bash
pids=()
for k in 0 1 2 3 4 5 6 7; do
  if [ "\$1" = cold ]; then
    curl --parallel --parallel-max 5 --no-progress-meter --cacert "$work/ca.pem" --create-dirs \\
      --remote-time -s -K "$work/curl8-\$k.txt" &
  else
    curl --parallel --parallel-max 5 --no-progress-meter -K "$work/curl8-cached-\$k.txt" &
  fi
  pids+=(\$!)
done
status=0
for pid in "\${pids[@]}"; do wait "\$pid" || status=1; done
exit \$status
SH
chmod +x "$work/curl8.sh"
# The SHA-1 of every file the engine keeps, by openssl in one batch per core ($1 cores).
cat >"$work/sha1.sh" <<SH
#!/usr/bin/env bash
cd "$work/out-ours"
pids=()
for list in "$work"/sha1-\$1-*.lst; do
  xargs -0 -a "\$list" openssl dgst -sha1 >/dev/null &
  pids+=(\$!)
done
status=0
for pid in "\${pids[@]}"; do wait "\$pid" || status=1; done
exit \$status
SH
chmod +x "$work/sha1.sh"

files_in() { find "$1" -type f ! -name '*.cache' | wc -l; }

# Each tool runs under /usr/bin/time for its CPU time and peak resident size; the wall
# time is taken around it. One line a run: wall seconds, CPU seconds, peak KiB.
measure() {
  local out=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" >/dev/null
  t1=$(date +%s.%N)
  read -r user sys rss <"$work/time.txt"
  python3 -c "print(f'{$t1 - $t0:.3f} {$user + $sys:.2f} {$rss}')" >>"$out"
}

run_ours() {
  measure "$1" "${pin[@]}" timeout "$limit" "$bench_bin" "$work/list.tsv" "$base" "$work/out-ours" \
    "$work/ca.pem"
}
run_base() {
  measure "$1" "${pin[@]}" timeout "$limit" "$base_bin" "$work/list.tsv" "$base" "$work/out-base" \
    "$work/ca.pem"
}
run_aria2() {
  local out=$1; shift
  measure "$out" "${pin[@]}" timeout "$limit" aria2c -j 40 -x 1 --ca-certificate="$work/ca.pem" \
    -i "$work/aria2.txt" -d "$work/out-aria2" --console-log-level=error --summary-interval=0 \
    --download-result=hide --allow-overwrite=true --auto-file-renaming=false \
    --file-allocation=none --remote-time=true "$@"
}
run_curl() {
  local out=$1; shift
  measure "$out" "${pin[@]}" timeout "$limit" curl --parallel --parallel-max 40 --no-progress-meter "$@"
}

run_sha1() {
  measure "$1" "${pin[@]}" timeout "$limit" "$work/sha1.sh" "$2"
}
run_curl8() {
  measure "$1" "${pin[@]}" timeout "$limit" "$work/curl8.sh" "$2"
}

cold_round() {
  case $1 in
    ours) run_ours "$results/$mode-cold-ours" ;;
    base) run_base "$results/$mode-cold-base" ;;
    aria2c) run_aria2 "$results/$mode-cold-aria2c" ;;
    curl) run_curl "$results/$mode-cold-curl" --cacert "$work/ca.pem" --create-dirs --remote-time -s \
      -K "$work/curl.txt" ;;
    curl8) run_curl8 "$results/$mode-cold-curl8" cold ;;
  esac
}
cached_round() {
  case $1 in
    ours) run_ours "$results/$mode-cached-ours" ;;
    base) run_base "$results/$mode-cached-base" ;;
    aria2c) run_aria2 "$results/$mode-cached-aria2c" --conditional-get=true ;;
    curl) run_curl "$results/$mode-cached-curl" -K "$work/curl-cached.txt" ;;
    curl8) run_curl8 "$results/$mode-cached-curl8" cached ;;
  esac
}
tools=(ours)
[ -z "$base_bin" ] || tools+=(base)
tools+=(aria2c curl curl8)

runs=${ZV_BENCH_RUNS:-3}
results="$work/results"
mkdir -p "$results"
for mode in all two; do
  if [ "$mode" = two ]; then pin=(taskset -c 0,1); cores=2; else pin=(); cores=$(nproc); fi
  for run in $(seq "$runs"); do
    echo "bench: $mode cores, run $run of $runs; $(uptime)"
    cut -d' ' -f1 /proc/loadavg >>"$results/$mode-load"
    rm -rf "$work/out-ours" "$work/out-base" "$work/out-aria2" "$work/out-curl" "$work/out-curl8"
    mkdir -p "$work/out-ours" "$work/out-base" "$work/out-aria2" "$work/out-curl" "$work/out-curl8"
    # Each run starts with another tool: the first of a round meets the machine as the
    # last round left it (writeback, nginx's idle workers) and is a few per cent slower.
    k=$(((run - 1) % ${#tools[@]}))
    order=("${tools[@]:k}" "${tools[@]:0:k}")
    for tool in "${order[@]}"; do sync; cold_round "$tool"; done
    for d in out-ours out-aria2 out-curl out-curl8; do
      n=$(files_in "$work/$d")
      [ "$n" -eq "$count" ] || { echo "bench: $d holds $n of $count files" >&2; exit 1; }
    done
    # The cold round leaves gigabytes to write back; a real second launch comes long
    # after, and the writeback would slow only the tools that read their files again.
    for tool in "${order[@]}"; do sync; cached_round "$tool"; done
    sync
    run_sha1 "$results/$mode-cached-sha1" "$cores"
  done
done

python3 - "$results" "$count" <<'PY'
import statistics, sys
results, count = sys.argv[1], sys.argv[2]
import os
tools = ["ours"] + (["base"] if os.path.exists(f"{results}/all-cold-base") else []) + ["aria2c", "curl", "curl8"]
peers = ["aria2c", "curl", "curl8"]
def rows(name):
    with open(f"{results}/{name}") as f:
        return [tuple(float(x) for x in line.split()) for line in f if line.strip()]
strongest = {}
limit = {}
for mode, title in (("all", "all cores"), ("two", "two cores (taskset -c 0,1)")):
    with open(f"{results}/{mode}-load") as f:
        loads = [float(x) for x in f.read().split()]
    print(f"\n{title}: {count} files, median of {len(rows(f'{mode}-cold-ours'))} runs"
          f" (1-minute load average at their starts: {', '.join(f'{x:.1f}' for x in loads)})")
    print(f"  {'':28} " + " ".join(f"{t:>9}" for t in tools))
    for rnd, label in (("cold", "round 1: empty folder"), ("cached", "round 2: every file cached")):
        data = {t: rows(f"{mode}-{rnd}-{t}") for t in tools}
        med = lambda t, i: statistics.median(r[i] for r in data[t])
        print(f"  {label + ', wall':28} " + " ".join(f"{med(t, 0):8.3f}s" for t in tools))
        print(f"  {'  CPU (user + system)':28} " + " ".join(f"{med(t, 1):8.2f}s" for t in tools))
        print(f"  {'  peak resident':28} " + " ".join(f"{med(t, 2) / 1024:7.1f}MB" for t in tools))
        ratios = [o[0] / min(p[0] for p in ps) for o, *ps in zip(data["ours"], *(data[p] for p in peers))]
        print(f"  {'  ours / best peer':28} per run " + ", ".join(f"{r:.2f}" for r in ratios)
              + f"; median {statistics.median(ratios):.2f}")
        strongest[(mode, rnd)] = statistics.median(ratios)
        if "base" in data:
            ratios = [o[0] / b[0] for o, b in zip(data["ours"], data["base"])]
            print(f"  {'  ours / base':28} per run " + ", ".join(f"{r:.2f}" for r in ratios)
                  + f"; median {statistics.median(ratios):.2f}")
        if rnd == "cached":
            sha1 = rows(f"{mode}-cached-sha1")
            lim = [s[0] + c[0] for s, c in zip(sha1, data["curl8"])]
            print(f"  {'  limit: SHA-1 + 304s':28} {statistics.median(s[0] for s in sha1):.3f}s"
                  f" (openssl dgst -sha1, CPU {statistics.median(s[1] for s in sha1):.2f}s)"
                  f" + {med('curl8', 0):.3f}s (the eight curls' 304s)")
            ratios = [o[0] / l for o, l in zip(data["ours"], lim)]
            print(f"  {'  ours / limit':28} per run " + ", ".join(f"{r:.2f}" for r in ratios)
                  + f"; median {statistics.median(ratios):.2f}")
            limit[mode] = statistics.median(ratios)
print("\n(below 1: ours is faster; ours checks every size and SHA-1, the others check nothing;"
      " curl8 is eight curl processes over eighths of the list, 40 connections in all)")
print(f"cached round over its own limit (the SHA-1 of every cached byte plus the conditional"
      f" requests): {limit['all']:.2f} (two cores {limit['two']:.2f})")
print(f"ours / strongest peer: cold {strongest[('all', 'cold')]:.2f}"
      f" (two cores {strongest[('two', 'cold')]:.2f});"
      f" cached {strongest[('all', 'cached')]:.2f} (two cores {strongest[('two', 'cached')]:.2f})")
PY
