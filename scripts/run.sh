#!/usr/bin/env bash
# Installs what is missing, builds the launcher, starts the loopback demo network
# it is configured for and then the launcher; the demo network stops when the
# launcher's window is closed. The launcher runs as an installed one: its data
# next to the executable, and its update check asks the demo network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/run"

"$root/scripts/setup.sh"
echo "run.sh: configuring the launcher's build in build/run (CMake; half a minute the first time)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF -DZV_DEMO_INSTALLED=ON
echo "run.sh: building the launcher and the demo network (Ninja counts the steps)"
cmake --build "$build" --target zolvantia-launcher zolvantia-demo-network
echo "run.sh: starting the demo network"

net="$build/tools/demo-network/zolvantia-demo-network"
# Its output goes to the build folder, not /tmp: nothing of a run outlives it there.
out="$build/demo-network.log"
"$net" --dir "$build/demo-network" >"$out" &
net_pid=$!
trap 'kill -TERM "$net_pid" 2>/dev/null; wait "$net_pid" 2>/dev/null' EXIT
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
  # The display's number and its authority file are known only inside xvfb-run.
  "$root/scripts/with-services.sh" "$build/headless-home" bash -c '
    echo "run.sh: the launcher is on virtual display $DISPLAY with the authority file $XAUTHORITY:" >&2
    echo "run.sh: a program started with DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY can show it or take a screenshot" >&2
    exec "$0"' "$build/apps/launcher/entry/zolvantia-launcher"
else
  "$build/apps/launcher/entry/zolvantia-launcher"
fi
