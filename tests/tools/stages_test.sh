#!/usr/bin/env bash
# tools/stages.sh, the stage runner of tools/test.sh, with real ctest runs of
# a small test project: a failing stage or test leaves every later stage run,
# a stage whose prerequisite failed is counted failed without running, the
# closing line counts every stage's tests and the status says whether any
# failed.
set -euo pipefail
stages=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "stages_test: $*" >&2
  exit 1
}

# Three tests, one failing, one skipped (exit 77).
mkdir "$work/project"
cat >"$work/project/CTestTestfile.cmake" <<'CTEST'
add_test(passes /bin/true)
add_test(fails /bin/false)
add_test(skips /bin/sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(also_passes /bin/true)
CTEST
ctest_run=(ctest --test-dir "$work/project" --timeout 30)

# run NAME BODY: runs BODY after sourcing the runner; its stdout, stderr and
# status in $work/NAME.{out,err,status}.
run() {
  local name=$1 body=$2 status=0
  env -u TESSALINE_ALLOW_SKIP ${3:+"$3"} bash -c ". '$stages'; $body" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "$status" >"$work/$name.status"
}
expect() {
  local name=$1 line=$2 status=$3
  [ "$(tail -n 1 "$work/$name.out")" = "$line" ] ||
    fail "$name: closing line $(tail -n 1 "$work/$name.out"), not $line"
  if [ "$status" = 0 ]; then
    [ "$(cat "$work/$name.status")" = 0 ] || fail "$name: status $(cat "$work/$name.status"), not 0"
  else
    [ "$(cat "$work/$name.status")" != 0 ] || fail "$name: status 0 although a test failed"
  fi
}

# Everything passes: ctest's own count of the passing ones plus one a stage.
run green "
  stage build -- true
  ctest_stage tests --after build -- ${ctest_run[*]} -R passes
  stages_end"
expect green "tests: 3 passed, 0 failed" 0

# One stage fails: the ones after it still run and the count says 1 failed.
run one_fails "
  stage format -- false
  stage build -- touch $work/built
  ctest_stage tests --after build -- ${ctest_run[*]} -R passes
  stage package -- touch $work/packaged
  stages_end"
expect one_fails "tests: 4 passed, 1 failed" 1
[ -e "$work/built" ] && [ -e "$work/packaged" ] || fail "a stage after the failed one did not run"
grep -q '^==== format: 0 passed, 1 failed$' "$work/one_fails.err" || fail "the failed stage is not named"

# A failed build: only what needs it is left out, counted as failed.
run build_fails "
  stage build -- false
  ctest_stage tests --after build -- touch $work/tested
  stage other -- touch $work/other
  stages_end"
expect build_fails "tests: 1 passed, 2 failed" 1
[ ! -e "$work/tested" ] || fail "a stage ran although its build failed"
[ -e "$work/other" ] || fail "a stage that does not need the build did not run"
grep -q 'tests: not run, build did not pass' "$work/build_fails.err" || fail "the stage left out is not said"

# A ctest stage with a failing and a skipped test: each counts as failed, and
# the skip passes only where skips are let through.
run ctest_fails "
  ctest_stage tests -- ${ctest_run[*]}
  stage after -- touch $work/after
  stages_end"
expect ctest_fails "tests: 3 passed, 2 failed" 1
[ -e "$work/after" ] || fail "the stage after a failed ctest did not run"
run skip_allowed "
  ctest_stage tests -- ${ctest_run[*]} -E fails
  stages_end" TESSALINE_ALLOW_SKIP=1
expect skip_allowed "tests: 3 passed, 0 failed" 0
run skip_refused "
  ctest_stage tests -- ${ctest_run[*]} -E fails
  stages_end"
expect skip_refused "tests: 2 passed, 1 failed" 1

# ctest that could not run, or failed without naming a test: one failed.
run no_tests "
  ctest_stage tests -- ${ctest_run[*]} --no-tests=error -R nothing-matches
  ctest_stage gone -- /nonexistent/ctest
  stages_end"
expect no_tests "tests: 0 passed, 2 failed" 1
echo "stages_test: passes"
