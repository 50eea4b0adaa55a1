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

root=$(cd "$(dirname "$0")/.." && pwd)
# What apt and npm print is shown and kept here, so that a failure can be explained.
logs="$root/build/setup"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# apt_step STEP ARGS...: runs apt-get ARGS with apt's own progress lines on the screen
# and in build/setup/STEP.log; when it fails, says which step failed, shows the tail of
# what apt said and what to run next, and ends the setup. sudo drops the environment,
# so the non-interactive front end is given to apt-get through env, and with it the
# option that keeps the Java a package's install script runs (ca-certificates-java's
# does) from leaving its performance-data folder in /tmp.
apt_step() {
  local step=$1 log="$logs/$1.log" status=0
  shift
  mkdir -p "$logs"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive JAVA_TOOL_OPTIONS=-XX:-UsePerfData \
    apt-get "$@" 2>&1 | tee "$log" || status=$?
  ((status == 0)) && return 0
  explain_apt_failure "$step" "$status" "$log" >&2
  exit 1
}

explain_apt_failure() {
  local step=$1 status=$2 log=$3 again="${sudo[*]}${sudo[*]:+ }" failed
  echo
  echo "setup: ${step%-*} ${step##*-} failed (exit status $status). The last lines apt printed:"
  tail -n 20 "$log" | sed 's/^/  | /'
  # dpkg names each package it could not set up with the reason on the next line; a
  # package that merely depends on a failed one says "dependency problems".
  failed=$(awk '/^dpkg: error processing (package|archive) /{name=$5; getline; if ($0 !~ /dependency problems/) print name}' "$log" |
           sort -u | paste -sd ' ')
  if grep -qE '^dpkg: error processing|Sub-process /usr/bin/dpkg returned an error' "$log"; then
    if [ -n "$failed" ]; then
      echo "setup: dpkg could not install or set up: $failed"
      echo "setup: what it said before it gave up:"
      awk '/^dpkg: error processing (package|archive) /{n=NR; getline r; if (r !~ /dependency problems/) {for (i = n - 8; i < n; i++) if (i in line) print "  | " line[i]; print "  | " $0; print "  | " r; exit}} {line[NR]=$0}' "$log"
    fi
    echo "setup: mend the cause named above, then finish the interrupted installation and run setup again:"
    echo "    ${again}dpkg --configure -a"
    echo "    ${again}apt-get -f install"
    echo "    $0"
  elif grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$log"; then
    echo "setup: another program is installing packages (apt, dpkg or a software updater);"
    echo "setup: wait until it has finished, then run setup again: $0"
  elif grep -qE 'Failed to fetch|Unable to fetch|Temporary failure resolving|Could not resolve|Could not connect' "$log"; then
    echo "setup: apt could not download from its package sources: check the network (and any"
    echo "setup: proxy apt needs, in /etc/apt/apt.conf.d/), then run:"
    echo "    ${again}apt-get update"
    echo "    $0"
  elif grep -qE 'Unable to locate package|has no installation candidate|Package .* is not available' "$log"; then
    echo "setup: apt's package lists do not have a package that setup needs; setup needs Debian 12"
    echo "setup: (bookworm) with its main component in /etc/apt/sources.list. Then run:"
    echo "    ${again}apt-get update"
    echo "    $0"
  else
    echo "setup: mend the cause named above and run setup again: $0"
  fi
  echo "setup: apt's whole output is in $log"
}

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  echo "setup: apt shows each package it downloads, unpacks and sets up; on a fresh system that is"
  echo "setup: hundreds of packages and takes a quarter of an hour or more."
  echo "setup: updating apt's package lists (apt-get update)"
  apt_step apt-get-update update
  echo "setup: installing the packages (apt-get install)"
  apt_step apt-get-install install -y --no-install-recommends "${missing[@]}"
  echo "setup: the Debian packages are installed"
fi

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
    echo "setup: Node.js $(node --version 2>/dev/null || echo none) is older than 20; installing Node.js 20 (npm package node-linux-$arch@20, about 45 MB) into build/tools/node"
    echo "setup: npm lists each download as it ends; a request that fails is tried again for about a minute"
    mkdir -p "$tools_node"
    status=0
    "$root/scripts/npm.sh" "$logs/npm-node.log" "install Node.js 20 (node-linux-$arch@20)" \
      install --prefix "$tools_node" "node-linux-$arch@20" || status=$?
    # A certificate failure is explained as one; for any other, a Node.js 20 installed by
    # other means serves as well.
    if ((status == 1)); then
      echo "setup: install Node.js 20 or newer by other means and run again" >&2
    fi
    ((status == 0)) || exit 1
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
    echo "setup: installing the page's npm packages (npm ci in apps/launcher/web; a request that fails is tried again for about a minute)"
    (cd "$web" && "$root/scripts/npm.sh" "$logs/npm-ci.log" "install the page's packages" ci) || exit 1
    cp "$web/package-lock.json" "$stamp"
  fi
fi
