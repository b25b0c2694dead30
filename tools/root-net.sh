#!/usr/bin/env bash
# Runs a command as the real superuser in network, mount and process
# namespaces of its own, loopback up: for tests of programs that switch users
# themselves (Postfix's master), which tools/private-net.sh, mapping a single
# uid, cannot hold. No user namespace, so those switches work; the machine's
# own network is never reached, bind mounts stay inside, and every process
# left dies with the command. Not root: says so and exits 77, which ctest
# counts as a skip (and tools/test.sh as a failure unless skips are allowed).
set -euo pipefail

if [ "$(id -u)" -ne 0 ] || ! unshare --net --mount --pid true 2>/dev/null; then
  echo "root-net: needs the real superuser and its namespaces; not run" >&2
  exit 77
fi
exec unshare --net --mount --propagation private --pid --fork --mount-proc --kill-child -- \
  /bin/sh -c 'ip link set lo up && exec "$@"' root-net "$@"
