#!/usr/bin/env bash
# Installs what is missing, builds the launcher, starts the loopback demo network
# it is configured for and then the launcher; the demo network stops when the
# launcher's window is closed. The launcher runs as an installed one: its data
# next to the executable, and its update check asks the demo network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/run"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF -DZV_DEMO_INSTALLED=ON >/dev/null
cmake --build "$build" --target zolvantia-launcher zolvantia-demo-network

net="$build/tools/demo-network/zolvantia-demo-network"
out=$(mktemp)
"$net" --dir "$build/demo-network" >"$out" &
net_pid=$!
trap 'kill -TERM "$net_pid" 2>/dev/null; wait "$net_pid" 2>/dev/null; rm -f "$out"' EXIT
# It makes its installer and keys first: on a busy machine that takes a while.
deadline=$((SECONDS + 300))
until grep -q '^demo network on ' "$out"; do
  kill -0 "$net_pid" 2>/dev/null || { echo "run.sh: the demo network did not start" >&2; exit 1; }
  [ "$SECONDS" -lt "$deadline" ] || { echo "run.sh: the demo network is not ready after five minutes" >&2; exit 1; }
  sleep 0.1
done
cat "$out"

# Without a desktop, the window goes to a virtual display, with a session bus and
# a throwaway unlocked keyring of its own, so that signing in can keep its session.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; starting the launcher on a virtual display (xvfb-run)" >&2
  "$root/scripts/with-services.sh" "$build/headless-home" "$build/apps/launcher/entry/zolvantia-launcher"
else
  "$build/apps/launcher/entry/zolvantia-launcher"
fi
