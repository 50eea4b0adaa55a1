#!/usr/bin/env bash
# with-services.sh HOME_DIR COMMAND...: runs COMMAND with a virtual display, a private
# session bus, an unlocked Secret Service and XDG folders below HOME_DIR.
set -euo pipefail
home=$1; shift
rm -rf "$home"
mkdir -p "$home/data" "$home/cache" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
       XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime"

if [ -z "${ZV_IN_SERVICES:-}" ]; then
  export ZV_IN_SERVICES=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$home" "$@"
fi

# Inside the session bus: start the keyring with an empty password, which also
# creates and unlocks the default collection.
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL 2>/dev/null || true
exec "$@"
