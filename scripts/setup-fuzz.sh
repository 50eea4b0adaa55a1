#!/usr/bin/env bash
# The fuzzing toolchain, which the build and the tests do not need: clang 16 with
# libc++ (Debian's clang 14 cannot compile libstdc++ 12's <expected>).
set -euo pipefail
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! dpkg-query -W -f='${Status}' clang-16 libc++-16-dev 2>/dev/null | grep -q 'install ok installed'; then
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev >/dev/null
fi
