#!/usr/bin/env bash
# Runs a command in a network of its own, as an unprivileged user, without root:
#   outer user namespace (mapped root): a new network namespace, loopback up,
#     every port bindable (ip_unprivileged_port_start=0);
#   inner user namespace: the caller's files mapped to uid 1000, no capabilities,
#     so file modes hold even when the caller is root.
# Tests in it may bind port 25 on any 127.0.0.x and never meet the machine's own
# services or another test run. Where the kernel refuses user namespaces, refuses
# in one line to run the command, since the tests would bind port 25 of the
# machine itself; TESSALINE_ALLOW_HOST_NET=1 runs it there all the same.
set -euo pipefail

if [ "${TESSALINE_IN_PRIVATE_NET:-}" = 1 ]; then
  exec "$@"
fi
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  if [ "${TESSALINE_ALLOW_HOST_NET:-}" = 1 ]; then
    echo "private-net: the kernel refuses user namespaces; running in the machine's own network as TESSALINE_ALLOW_HOST_NET=1 asks" >&2
    exec "$@"
  fi
  echo "private-net: the kernel refuses user namespaces; not running the tests in the machine's own network (TESSALINE_ALLOW_HOST_NET=1 allows it)" >&2
  exit 1
fi
export TESSALINE_IN_PRIVATE_NET=1
exec unshare --user --map-root-user --net -- /bin/sh -c '
  ip link set lo up
  echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start
  exec unshare --user --map-user=1000 --map-group=1000 -- "$@"' private-net "$@"
