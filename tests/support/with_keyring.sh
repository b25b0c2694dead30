#!/bin/sh
# Runs a command in a private D-Bus session with a gnome-keyring of its own,
# unlocked, in a home folder of its own: the secret store of the tests.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run"
dbus-run-session -- sh -c '
  printf "keyring-of-the-tests" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"' keyring "$@"
