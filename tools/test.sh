#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every
# test twice: an optimised build with warnings as errors, and a sanitizer build
# (ASan + UBSan). The tests run in a network of their own as an unprivileged
# user (tools/private-net.sh); those labelled root_net (a private Postfix,
# which switches users itself) run after them in namespaces of their own with
# a range of ids (tools/root-net.sh). Last the Debian package is built and
# checked.
#
# Every stage runs, whatever became of the others; only a stage whose build
# failed is left out (and counts as failed). The closing line counts every
# stage's tests, `tests: N passed, M failed` (a stage that is not ctest counts
# as one), and the exit status is not 0 when any failed. A skipped test fails
# the run unless TESSALINE_ALLOW_SKIP=1 asks for skips to be let through.
# Every test carries its own time-out; --timeout bounds any that lacks one.
# TESSALINE_JOBS caps the parallel jobs on a shared machine.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. tools/stages.sh

jobs=${TESSALINE_JOBS:-$(nproc)}
ctest_args=(-j "$jobs" --no-tests=error --timeout 300)
sanitizers=(env UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

configure_and_build() {
  cmake --preset "$1" -DTESSALINE_WERROR=ON >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

stage deps -- ./tools/install-deps.sh
stage format -- sh -c "git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror"

stage release-build -- configure_and_build release
ctest_stage release-tests --after release-build -- \
  ./tools/private-net.sh ctest --preset release "${ctest_args[@]}" -LE root_net
ctest_stage release-root-net --after release-build -- \
  ctest --preset release "${ctest_args[@]}" -L root_net

stage asan-build -- configure_and_build asan
ctest_stage asan-tests --after asan-build -- \
  "${sanitizers[@]}" ./tools/private-net.sh ctest --preset asan "${ctest_args[@]}" -LE root_net
ctest_stage asan-root-net --after asan-build -- \
  "${sanitizers[@]}" ctest --preset asan "${ctest_args[@]}" -L root_net

# The Debian package: built, linted and its unpacked program run.
stage package -- timeout 1800 ./tests/package/check_package.sh

# Windows: cross-built with MinGW-w64, the portable zip and the installer
# made, then the unit tests and the real programs under Wine
# (tools/windows.sh; what Wine cannot run is named there, with its reason in
# docs/testing.md).
stage windows-build -- ./tools/windows.sh
ctest_stage windows-tests --after windows-build -- ./tools/windows.sh test

stages_end
