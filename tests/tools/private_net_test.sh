#!/usr/bin/env bash
# tools/private-net.sh where the kernel refuses user namespaces (an unshare
# that always fails stands first on PATH): it must not run the command in the
# machine's own network unless TESSALINE_ALLOW_HOST_NET=1 asks for it.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexit 1\n' >"$work/unshare"
chmod +x "$work/unshare"

fail() {
  echo "private_net_test: $*" >&2
  exit 1
}

run() {
  env -u TESSALINE_IN_PRIVATE_NET PATH="$work:$PATH" "$@" "$script" touch "$work/ran" 2>"$work/err"
}

if run env -u TESSALINE_ALLOW_HOST_NET; then
  fail "it ran without TESSALINE_ALLOW_HOST_NET"
fi
[ ! -e "$work/ran" ] || fail "the command ran in the machine's own network"
[ "$(wc -l <"$work/err")" = 1 ] || fail "the refusal is not one line: $(cat "$work/err")"
grep -q TESSALINE_ALLOW_HOST_NET=1 "$work/err" || fail "the refusal does not name the way out"

run env TESSALINE_ALLOW_HOST_NET=1 || fail "it refused although TESSALINE_ALLOW_HOST_NET=1"
[ -e "$work/ran" ] || fail "the command did not run with TESSALINE_ALLOW_HOST_NET=1"
[ "$(wc -l <"$work/err")" = 1 ] || fail "the notice is not one line: $(cat "$work/err")"
echo "private_net_test: passes"
