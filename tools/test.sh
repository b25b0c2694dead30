#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised
# build with warnings as errors, and a sanitizer build (ASan + UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh

jobs=$(nproc)
cmake --preset release -DTESSALINE_WERROR=ON >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset asan -DTESSALINE_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --preset asan -j "$jobs"

# The Debian package: built, linted and its unpacked program run.
./tests/package/check_package.sh
