#!/usr/bin/env bash
# Builds the Debian packages tessaline-daemon_<version>_<arch>.deb (the
# command, the service and the template; no display libraries) and
# tessaline_<version>_<arch>.deb (the desktop program), and prints their paths,
# the desktop package last.
# The same as: cmake --preset package && cmake --build --preset package --target package
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh

cmake --preset package >/dev/null
rm -f build/package/tessaline_*.deb build/package/tessaline-daemon_*.deb
cmake --build --preset package -j 4 --target package
ls "$PWD"/build/package/tessaline-daemon_*.deb
ls "$PWD"/build/package/tessaline_*.deb
