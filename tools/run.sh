#!/usr/bin/env bash
# Installs what is missing, builds Tessaline and starts it from the build folder
# (its settings database Tessaline.qzt is made there, beside the executable).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Tessaline tessaline_template
exec ./build/release/app/Tessaline "$@"
