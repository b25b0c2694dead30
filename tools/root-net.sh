#!/usr/bin/env bash
# Runs a command as root in network, mount and process namespaces of its own,
# loopback up: for tests of programs that switch users themselves (Postfix's
# master), which tools/private-net.sh, mapping a single uid, cannot hold. The
# machine's own network is never reached, bind mounts stay inside, and every
# process left dies with the command.
#
# As the real superuser: no user namespace, the machine's own ids. As an
# ordinary user: a user namespace in which the caller is root and ids 1-65535
# are the caller's subordinate ids (/etc/subuid and /etc/subgid through
# Debian's uidmap), so postfix, dovecot and nobody exist and Postfix's user
# switches work. Without such a range: says what root must set up once and
# exits 77, which ctest counts as a skip (and tools/test.sh as a failure
# unless skips are allowed).
set -euo pipefail

namespaces=(--net --mount --propagation private --pid --fork --mount-proc --kill-child)
if [ "$(id -u)" -ne 0 ]; then
  # The mapping must hold nobody and let setgroups through, as Postfix's and
  # the tests' user switches need.
  if ! unshare --user --map-auto --map-root-user "${namespaces[@]}" -- \
         setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    user=$(id -un)
    echo "root-net: $user has no range of 65536 subordinate ids (Debian's uidmap, /etc/subuid, /etc/subgid); once, as root: sudo ./tools/install-deps.sh, or usermod --add-subuids FIRST-LAST --add-subgids FIRST-LAST $user with 65536 ids no other user has; not run" >&2
    exit 77
  fi
  namespaces=(--user --map-auto --map-root-user "${namespaces[@]}")
elif ! unshare "${namespaces[@]}" true 2>/dev/null; then
  echo "root-net: the kernel refuses network, mount and process namespaces; not run" >&2
  exit 77
fi
# Root's programs (postfix, dovecot) are in sbin, which an ordinary user's
# PATH leaves out.
case ":$PATH:" in
  *:/usr/sbin:*) ;;
  *) PATH=$PATH:/usr/sbin:/sbin ;;
esac
exec unshare "${namespaces[@]}" -- /bin/sh -c 'ip link set lo up && exec "$@"' root-net "$@"
