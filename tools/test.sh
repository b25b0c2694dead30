#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every
# test twice: an optimised build with warnings as errors, and a sanitizer build
# (ASan + UBSan). The tests run in a network of their own as an unprivileged
# user (tools/private-net.sh); those labelled root_net (a private Postfix,
# which switches users itself) run after them as the real superuser in
# namespaces of their own (tools/root-net.sh). A skipped test fails the run unless
# TESSALINE_ALLOW_SKIP=1 asks for skips to be let through. Every test carries
# its own time-out; --timeout bounds any that lacks one. TESSALINE_JOBS caps
# the parallel jobs on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh

git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

jobs=${TESSALINE_JOBS:-$(nproc)}

run_tests() {
  local preset=$1
  local log="build/$preset/ctest.log"
  local root_log="build/$preset/ctest-root.log"
  ./tools/private-net.sh ctest --preset "$preset" -j "$jobs" --no-tests=error --timeout 300 \
    -LE root_net | tee "$log"
  ctest --preset "$preset" -j "$jobs" --no-tests=error --timeout 300 -L root_net | tee "$root_log"
  if grep -qE '\((Skipped|Not Run)\)' "$log" "$root_log" && [ "${TESSALINE_ALLOW_SKIP:-}" != 1 ]; then
    echo "test.sh: tests were skipped; a skip fails the run (TESSALINE_ALLOW_SKIP=1 allows it)" >&2
    exit 1
  fi
}

cmake --preset release -DTESSALINE_WERROR=ON >/dev/null
cmake --build --preset release -j "$jobs"
run_tests release

cmake --preset asan -DTESSALINE_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests asan

# The Debian package: built, linted and its unpacked program run.
timeout 1800 ./tests/package/check_package.sh

# Both builds' counts in one closing line.
total=0
for log in build/{release,asan}/ctest{,-root}.log; do
  ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  total=$((total + ran))
done
echo "tests: $total passed, 0 failed"
