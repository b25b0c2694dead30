#!/usr/bin/env bash
# Runs one end-to-end run in namespaces of its own, so that runs side by side
# share nothing they could meet each other through:
#   network: loopback up, every port bindable, so its SMTP servers on
#     127.0.0.1:25 and :587 and the abstract sockets of its X server and D-Bus
#     daemons are its own;
#   /tmp/.X11-unix and /tmp/.ICE-unix: folders of its own mounted there, so an
#     X client whose own server has gone never falls back to another run's
#     socket of the same display number; with them Xvfb -displayfd finds
#     display 0 free in every run;
#   /var/lib/xkb: a folder of its own, since Xvfb compiles its keymap there
#     (or, where it may not write, in /tmp) as server-<display>.xkm, which two
#     runs on display 0 would write and remove under each other;
#   a temporary folder, HOME and XDG_RUNTIME_DIR of its own (TMPDIR is kept
#     where the caller set it outside /tmp), and no session bus,
#     accessibility bus or display inherited from the caller;
#   System V IPC (X's shared memory).
# The caller keeps its uid (a second user namespace maps it back), so file modes
# hold as before. The run's folder is removed when it ends. Where the kernel
# refuses user namespaces, refuses in one line, unless
# TESSALINE_ALLOW_HOST_NET=1 asks to run it in the caller's own (runs then
# meet each other: run them one at a time).
set -euo pipefail

if ! unshare --user --map-root-user --net --mount --ipc true 2>/dev/null; then
  if [ "${TESSALINE_ALLOW_HOST_NET:-}" = 1 ]; then
    echo "isolate: the kernel refuses user namespaces; running in the caller's network as TESSALINE_ALLOW_HOST_NET=1 asks" >&2
    exec "$@"
  fi
  echo "isolate: the kernel refuses user namespaces; not run (TESSALINE_ALLOW_HOST_NET=1 runs it in the caller's network)" >&2
  exit 1
fi

run=$(mktemp -d /tmp/tessaline-run.XXXXXX)
cleanup() {
  chmod -R u+rwX "$run" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -m 1777 "$run/X11-unix" "$run/ICE-unix"
mkdir -m 755 "$run/xkb"
mkdir -m 700 "$run/home" "$run/runtime" "$run/tmp"
# The mount points, made by whoever comes first (/var/lib/xkb comes with Xvfb).
mkdir -p -m 1777 /tmp/.X11-unix /tmp/.ICE-unix 2>/dev/null || true
[ -d /var/lib/xkb ] || { echo "isolate: no /var/lib/xkb (Debian's xserver-common)" >&2; exit 1; }
case "${TMPDIR:-/tmp}" in
  /tmp | /tmp/*) tmpdir=$run/tmp ;;
  *) tmpdir=$TMPDIR ;;
esac

status=0
env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
  -u XAUTHORITY -u SESSION_MANAGER \
  HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" TMPDIR="$tmpdir" \
  unshare --user --map-root-user --net --mount --propagation private --ipc -- /bin/sh -c '
    run=$1 uid=$2 gid=$3
    shift 3
    ip link set lo up
    echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start
    mount --bind "$run/X11-unix" /tmp/.X11-unix
    mount --bind "$run/ICE-unix" /tmp/.ICE-unix
    mount --bind "$run/xkb" /var/lib/xkb
    exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"' \
  isolate "$run" "$(id -u)" "$(id -g)" "$@" || status=$?
exit "$status"
