#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/run"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF >/dev/null
cmake --build "$build"

echo "The launcher has no window yet: this build contains its libraries and their tests only."
