#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_TESTS=ON >/dev/null
cmake --build "$build"

# The tests get a display, a session bus with an unlocked Secret Service and
# folders of their own, so nothing of the user's is read or written.
exec "$root/scripts/with-services.sh" "$build/home" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
