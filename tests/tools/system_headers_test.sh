#!/bin/sh
# No header of a system is included above src/platform: the layers there
# build unchanged for POSIX and Windows, each system's calls behind one
# facility of src/platform/posix or src/platform/windows.
set -eu
src=$1
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<([a-z0-9_]+/)*[a-z0-9_]+\.h>' "$src" \
    --include='*.cpp' --include='*.h' |
    grep -vE "^$src/platform/(posix|windows)/" |
    grep -vE '<(curl|openssl|qt6keychain)/|<sqlite3\.h>' || true)
if [ -n "$found" ]; then
    echo "system headers above src/platform:" >&2
    echo "$found" >&2
    exit 1
fi
