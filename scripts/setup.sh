#!/usr/bin/env bash
# Installs everything the build, the tests and the page need. Safe to run again:
# when every package is already there it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build pkg-config g++ git ca-certificates
  # the Unicode Character Database: the escape table of debug texts is made from it
  unicode-data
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
  # the demo game's window (the headless runtime has no AWT for X11)
  openjdk-17-jre
)

# Debian's npm is a package of its own; a Node.js from elsewhere brings its own npm
# (and may conflict with Debian's), so Debian's comes only when no npm is there.
command -v npm >/dev/null || packages+=(npm)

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

root=$(cd "$(dirname "$0")/.." && pwd)

# The page's build and tests need Node.js 20 or newer. When the one on PATH is older
# (Debian 12's is 18), a Node.js 20 from the npm registry (package node-linux-ARCH)
# goes to build/tools/node; the build (CMake) and the page's tests use it from there.
node_major() { "$1" -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if ! command -v npm >/dev/null; then
  echo "setup: the page needs npm, and none is installed" >&2
  exit 1
fi
if [ "$(node_major node)" -lt 20 ]; then
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "setup: the page needs Node.js 20 or newer (found: $(node --version 2>/dev/null || echo none)), and npm has no Node.js package for $(uname -m)" >&2
       exit 1 ;;
  esac
  tools_node="$root/build/tools/node"
  if [ "$(node_major "$tools_node/node_modules/.bin/node")" -lt 20 ]; then
    echo "setup: Node.js $(node --version 2>/dev/null || echo none) is older than 20; installing Node.js 20 (npm package node-linux-$arch@20) into build/tools/node"
    mkdir -p "$tools_node"
    if ! npm install --prefix "$tools_node" --no-audit --no-fund --loglevel=error "node-linux-$arch@20"; then
      echo "setup: could not install Node.js 20 from the npm registry; install Node.js 20 or newer and run again" >&2
      exit 1
    fi
  fi
  if [ "$(node_major "$tools_node/node_modules/.bin/node")" -lt 20 ]; then
    echo "setup: could not install Node.js 20 into build/tools/node" >&2
    exit 1
  fi
  export PATH="$tools_node/node_modules/.bin:$PATH"
fi

# The page's npm packages, from the committed lock file.
web="$root/apps/launcher/web"
if [ -f "$web/package-lock.json" ]; then
  stamp="$web/node_modules/.lock-stamp"
  if ! [ -f "$stamp" ] || ! cmp -s "$web/package-lock.json" "$stamp"; then
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$web/package-lock.json" "$stamp"
  fi
fi
