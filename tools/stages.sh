# shellcheck shell=bash
# The stages of tools/test.sh, sourced by it (and by tests/tools). Every stage
# runs whatever became of the others, except one whose prerequisite failed;
# the closing line counts every stage's tests.
#
#   stage NAME [--after STAGE]... -- COMMAND...        one test: COMMAND's status
#   ctest_stage NAME [--after STAGE]... -- COMMAND...  COMMAND runs ctest: its counts
#   stages_end                                          the closing line; fails if any failed
#
# A stage whose --after stage did not pass is not run and counts as one failed
# test. A ctest stage counts its own tests: those ctest failed, those it
# skipped (unless TESSALINE_ALLOW_SKIP=1) and, when ctest failed without
# saying which test or gave no counts, one more.

stages_passed=0
stages_failed=0
stages_summary=()
declare -A stages_ok=()

# _stages_begin NAME ARGS...: sets stage_after and stage_command from
# "[--after STAGE]... -- COMMAND..."; fails when a prerequisite did not pass.
_stages_begin() {
  local name=$1
  shift
  stage_after=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --after) stage_after+=("$2"); shift 2 ;;
      *) echo "stages: $name: unknown argument $1" >&2; return 2 ;;
    esac
  done
  [ "${1:-}" = -- ] || { echo "stages: $name: no -- before the command" >&2; return 2; }
  shift
  stage_command=("$@")
  local after
  for after in "${stage_after[@]}"; do
    if [ "${stages_ok[$after]:-}" != 1 ]; then
      echo "==== $name: not run, $after did not pass" >&2
      return 1
    fi
  done
  echo "==== $name: ${stage_command[*]}" >&2
}

_stages_count() {
  local name=$1 passed=$2 failed=$3
  stages_passed=$((stages_passed + passed))
  stages_failed=$((stages_failed + failed))
  if [ "$failed" = 0 ]; then
    stages_ok[$name]=1
  fi
  stages_summary+=("$(printf '%-22s %5d passed, %d failed' "$name" "$passed" "$failed")")
  echo "==== $name: $passed passed, $failed failed" >&2
}

stage() {
  local name=$1
  shift
  if ! _stages_begin "$name" "$@"; then
    _stages_count "$name" 0 1
    return 0
  fi
  if "${stage_command[@]}"; then
    _stages_count "$name" 1 0
  else
    _stages_count "$name" 0 1
  fi
}

ctest_stage() {
  local name=$1
  shift
  if ! _stages_begin "$name" "$@"; then
    _stages_count "$name" 0 1
    return 0
  fi
  local log status=0
  log=$(mktemp)
  "${stage_command[@]}" | tee "$log" || status=$?
  # "97% tests passed, 1 tests failed out of 40"
  local counts total failed skipped
  counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' \
             "$log" | tail -n 1)
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  rm -f "$log"
  if [ -z "$counts" ]; then
    echo "==== $name: ctest gave no counts (status $status)" >&2
    _stages_count "$name" 0 1
    return 0
  fi
  read -r failed total <<<"$counts"
  local passed=$((total - failed))
  if [ "$skipped" -gt 0 ]; then
    if [ "${TESSALINE_ALLOW_SKIP:-}" = 1 ]; then
      echo "==== $name: $skipped skipped, let through as TESSALINE_ALLOW_SKIP=1 asks" >&2
    else
      echo "==== $name: $skipped skipped; a skip fails the run (TESSALINE_ALLOW_SKIP=1 allows it)" >&2
      passed=$((passed - skipped))
      failed=$((failed + skipped))
    fi
  fi
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    echo "==== $name: ctest ended with status $status" >&2
    failed=1
  fi
  _stages_count "$name" "$passed" "$failed"
}

stages_end() {
  local line
  echo "==== stages:" >&2
  for line in "${stages_summary[@]}"; do
    echo "  $line" >&2
  done
  echo "tests: $stages_passed passed, $stages_failed failed"
  [ "$stages_failed" = 0 ]
}
