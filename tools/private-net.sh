#!/usr/bin/env bash
# Runs a command in a network of its own, as an unprivileged user, without root:
#   outer user namespace (mapped root): a new network namespace, loopback up,
#     every port bindable (ip_unprivileged_port_start=0);
#   inner user namespace: the caller's files mapped to uid 1000, no capabilities,
#     so file modes hold even when the caller is root.
# Tests in it may bind port 25 on any 127.0.0.x and never meet the machine's own
# services or another test run. Where the kernel refuses user namespaces, says so
# in one line and runs the command as it is.
set -euo pipefail

if [ "${TESSALINE_IN_PRIVATE_NET:-}" = 1 ]; then
  exec "$@"
fi
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "private-net: the kernel refuses user namespaces; running in the machine's own network" >&2
  exec "$@"
fi
export TESSALINE_IN_PRIVATE_NET=1
exec unshare --user --map-root-user --net -- /bin/sh -c '
  ip link set lo up
  echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start
  exec unshare --user --map-user=1000 --map-group=1000 -- "$@"' private-net "$@"
