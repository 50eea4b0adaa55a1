#!/usr/bin/env bash
# Installs everything the build, the tests and the page need. Safe to run again:
# when every package is already there it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build pkg-config g++ git ca-certificates
  # libraries
  libcurl4-openssl-dev libsodium-dev libssl-dev libfmt-dev libre2-dev
  libarchive-dev libexpat1-dev libbrotli-dev brotli libidn2-dev libglib2.0-dev
  libwebkit2gtk-4.1-dev libsecret-1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
  openssl xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  chromium
  # the page's build and the agent jar
  nodejs openjdk-17-jdk-headless
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's build and tests need Node.js 20 or newer with npm.
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$major" -lt 20 ] || ! command -v npm >/dev/null; then
  echo "setup: the page needs Node.js 20 or newer with npm (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# The page's npm packages, from the committed lock file.
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/apps/launcher/web"
if [ -f "$web/package-lock.json" ]; then
  stamp="$web/node_modules/.lock-stamp"
  if ! [ -f "$stamp" ] || ! cmp -s "$web/package-lock.json" "$stamp"; then
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$web/package-lock.json" "$stamp"
  fi
fi
