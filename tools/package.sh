#!/usr/bin/env bash
# Builds the Debian package tessaline_<version>_<arch>.deb (the installed
# program: settings in each user's data folder) and prints its path last.
# The same as: cmake --preset package && cmake --build --preset package --target package
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh

cmake --preset package >/dev/null
rm -f build/package/tessaline_*.deb
cmake --build --preset package -j 4 --target package
ls "$PWD"/build/package/tessaline_*.deb
