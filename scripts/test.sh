#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"

"$root/scripts/setup.sh"
echo "test.sh: configuring the test build in build/test (CMake; half a minute the first time)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_TESTS=ON
echo "test.sh: building (Ninja counts the steps; a first build takes several minutes)"
cmake --build "$build"
echo "test.sh: running the tests (CTest reports each as it ends)"

# The tests get a display, a session bus with an unlocked Secret Service and
# folders of their own, so nothing of the user's is read or written.
exec "$root/scripts/with-services.sh" "$build/home" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
