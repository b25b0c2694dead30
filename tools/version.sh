#!/bin/sh
# Prints the version a build from COMMIT (HEAD when not given) carries: the
# release, then "+git", the commit's day (UTC), the number of commits up to it
# and its short hash, as Debian's +git snapshot versions go, so that a
# package built from a later commit is newer to apt and replaces the
# installed one. Outside a git checkout, the release alone.
#   tools/version.sh RELEASE [COMMIT]
set -eu
release=$1
commit=${2:-HEAD}
cd "$(dirname "$0")/.."
if day=$(TZ=UTC git log -1 --format=%cd --date=format-local:%Y%m%d "$commit" 2>/dev/null) &&
  count=$(git rev-list --count "$commit" 2>/dev/null) &&
  hash=$(git rev-parse --short "$commit" 2>/dev/null); then
  echo "$release+git$day.$count.$hash"
else
  echo "$release"
fi
