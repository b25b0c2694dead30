#!/usr/bin/env bash
# tools/isolate.sh: two runs side by side each bind 127.0.0.1:25 and see an
# empty /tmp/.X11-unix and /var/lib/xkb of their own (Xvfb's display 0 and
# its keymap file in each run); nothing of the caller's buses or display
# reaches them; the caller's uid and the command's status come through; the
# run's folder goes with it.
set -euo pipefail
isolate=$1
work=$(mktemp -d)
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "isolate_test: $*" >&2
  exit 1
}

# wait_for FILE: up to 30 s for FILE to appear.
wait_for() {
  local deadline=$((SECONDS + 30))
  until [ -e "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "timed out after 30s waiting for $1"
    sleep 0.05
  done
}

# The first run holds 127.0.0.1:25 until told to let go.
"$isolate" /usr/bin/python3 -c '
import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 25))
s.listen()
open(sys.argv[1], "w").close()
while not os.path.exists(sys.argv[2]):
    time.sleep(0.05)
' "$work/bound" "$work/release" &
holder=$!
wait_for "$work/bound"

mkdir -p /tmp/.X11-unix
status=0
env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent DISPLAY=:99 WAYLAND_DISPLAY=wayland-9 \
  "$isolate" /bin/sh -c '
    python3 -c "import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 25))" || exit 10
    [ -z "$(ls -A /tmp/.X11-unix)" ] || exit 11
    touch /tmp/.X11-unix/X99 || exit 12
    [ -z "$(ls -A /var/lib/xkb)" ] && touch /var/lib/xkb/server-99.xkm || exit 17
    [ -z "${DBUS_SESSION_BUS_ADDRESS:-}${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || exit 13
    [ "$(id -u)" = "$1" ] || exit 14
    for folder in "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"; do
      case $folder in /tmp/tessaline-run.*) ;; *) exit 15 ;; esac
      [ -d "$folder" ] && [ -w "$folder" ] || exit 16
    done
    echo "${HOME%/home}" >"$2"
    exit 3' isolate_test "$(id -u)" "$work/run-folder" || status=$?
case $status in
  3) ;;
  10) fail "the second run could not bind 127.0.0.1:25 while the first held it" ;;
  11) fail "the run's /tmp/.X11-unix is not empty" ;;
  12) fail "the run cannot write its /tmp/.X11-unix" ;;
  13) fail "the caller's bus or display reached the run" ;;
  14) fail "the run does not have the caller's uid" ;;
  15 | 16) fail "HOME, TMPDIR or XDG_RUNTIME_DIR is not the run's own" ;;
  17) fail "the run's /var/lib/xkb is not an empty folder it may write" ;;
  *) fail "the run's status $status came through as another" ;;
esac
[ ! -e /tmp/.X11-unix/X99 ] || fail "the run's X socket folder is the machine's"
[ ! -e /var/lib/xkb/server-99.xkm ] || fail "the run's keymap folder is the machine's"
[ ! -e "$(cat "$work/run-folder")" ] || fail "the run's folder is left: $(cat "$work/run-folder")"

touch "$work/release"
wait "$holder" || fail "the first run failed"
holder=
echo "isolate_test: passes"
