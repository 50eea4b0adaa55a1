#!/usr/bin/env bash
# with-services.sh HOME_DIR COMMAND...: runs COMMAND with a virtual display, a private
# session bus, an unlocked Secret Service and XDG folders below HOME_DIR.
set -euo pipefail
home=$1; shift
# XDG folders must be absolute; the tests run in folders of their own.
case $home in /*) ;; *) home=$PWD/$home ;; esac
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
       XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime"

if [ -z "${ZV_IN_SERVICES:-}" ]; then
  rm -rf "$home"
  mkdir -p "$home/data" "$home/cache" "$home/config" "$home/runtime" "$home/tmp"
  chmod 700 "$home/runtime"
  # Temporary files of the command and of what it starts (the browser, xvfb-run's
  # own) stay below HOME_DIR, so nothing of a run outlives it in /tmp. Java keeps
  # its performance data in /tmp whatever TMPDIR says: its folder goes again when
  # this run made it.
  export ZV_IN_SERVICES=1 TMPDIR="$home/tmp"
  perf=/tmp/hsperfdata_$(id -un)
  had_perf=
  [ ! -e "$perf" ] || had_perf=1
  status=0
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$home" "$@" || status=$?
  # xvfb-run only signals its display server; the server takes its lock file in
  # /tmp with it as it ends, so the run ends after it.
  if server=$(cat "$home/display-server" 2>/dev/null) && [ -n "$server" ]; then
    for _ in $(seq 600); do
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
  fi
  [ -n "$had_perf" ] || rmdir "$perf" 2>/dev/null || true
  exit "$status"
fi

# The display server's process, from its lock file, for the wait at the end.
display=${DISPLAY#:}
tr -d ' \n' < "/tmp/.X${display%%.*}-lock" > "$home/display-server" 2>/dev/null || true
unset display

# Inside the session bus: start the keyring and have it create and unlock the login
# collection, which the Secret Service's "default" alias falls back to. The daemon
# treats an empty standard input as "no password" and would then need a prompt for
# the first item (a hang under Xvfb), so it gets a throwaway random password. The
# keyring lives below HOME_DIR, which is wiped at every run, so nobody needs it again.
password=$(head -c 24 /dev/urandom | base64)
if env=$(printf '%s' "$password" |
         gnome-keyring-daemon --unlock --components=secrets 2>/dev/null); then
  eval "$env"
  export GNOME_KEYRING_CONTROL 2>/dev/null || true
fi
unset password env

# Wait until the default collection answers unlocked. Asking for the name's
# owner first keeps dbus-send from starting a second, empty keyring by activation.
secret_ready() {
  local bus=(dbus-send --session --print-reply --reply-timeout=2000) path
  "${bus[@]}" --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true' || return 1
  path=$("${bus[@]}" --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
    sed -n 's/^ *object path "\(.*\)"$/\1/p')
  [ -n "$path" ] && [ "$path" != / ] || return 1
  "${bus[@]}" --dest=org.freedesktop.secrets "$path" org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
    grep -q 'boolean false'
}
# A busy machine can take many seconds to start the keyring; five minutes only
# ends a wait for one that never comes.
ready=
deadline=$((SECONDS + 300))
while [ "$SECONDS" -lt "$deadline" ]; do
  if secret_ready; then ready=1; break; fi
  sleep 0.1
done
# Other tests still run without it; the credential-store tests then fail on their own.
[ -n "$ready" ] || echo "with-services.sh: no unlocked default Secret Service collection" >&2
unset ready deadline

exec "$@"
