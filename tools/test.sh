#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the tests need, builds and tests every preset, installs the shipped builds into
# dist/, then tests what dist/ holds. A preset that fails does not stop the others: every step runs
# (or says why it cannot), each one's output is kept in build/test-logs/, and one summary at the end
# says what passed, failed and was skipped. The exit status is 1 when any step failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

bash tools/install-deps.sh test || { echo "test.sh: installing the test packages failed" >&2; exit 1; }
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
logs=build/test-logs
mkdir -p "$logs" || exit 1

summary=()
failed=0
started=$SECONDS

# step NAME COMMAND...: runs the command, its output on the terminal and in $logs/NAME.log, and
# records the outcome with CTest's own count of the tests it ran, when it ran some, and each test
# it skipped with why. The tests ran in build/NAME, or in $ctest_dir when set.
step() {
  local name=$1 begin=$SECONDS status=0 outcome tests skipped
  shift
  echo "=== test.sh: $name: $*"
  "$@" 2>&1 | tee "$logs/$name.log" || status=$?
  if [ "$status" -eq 0 ]; then outcome=passed; else outcome="FAILED (exit $status)"; failed=1; fi
  tests=$(grep -E '^[0-9]+% tests passed' "$logs/$name.log" | tail -n 1)
  skipped=$(grep -c '(Skipped)$' "$logs/$name.log")
  [ "$skipped" -eq 0 ] || tests+=", $skipped skipped (why below)"
  summary+=("$(printf '%-22s %-16s %5ss  %s' "$name" "$outcome" $((SECONDS - begin)) "$tests")")
  [ "$skipped" -eq 0 ] || skipped_tests "$logs/$name.log" "${ctest_dir:-build/$name}/Testing/Temporary/LastTest.log"
  return "$status"
}

# skipped_tests STEP_LOG CTEST_LOG: a summary line for each test CTest listed as skipped, with the
# line its output gave why (a skipped test prints "SKIPPED: why"), and where its whole output is.
skipped_tests() {
  local test why
  while read -r test; do
    why=$(awk -v test="$test" '/^[0-9]+\/[0-9]+ Test: / { mine = $3 == test }
                               mine && /^SKIPPED: / { why = substr($0, 10) }
                               END { print why }' "$2" 2>/dev/null)
    summary+=("$(printf '%-22s   skipped %s: %s' '' "$test" "${why:-its output gives no SKIPPED line}")")
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1")
  summary+=("$(printf '%-22s   (their output: %s)' '' "$2")")
}

skip() {
  summary+=("$(printf '%-22s %-16s %5s   %s' "$1" skipped - "$2")")
}

# Each preset configured, built and tested (CMakePresets.json): the library with its unit, JVM and
# end-to-end tests; the same under the sanitizers; the fuzz targets for a bounded time; the two
# Windows DLLs under Wine; the two ARM libraries in guests of their architecture.
for preset in linux sanitize tsan fuzz win32 win64 linux-aarch64 linux-arm; do
  step "$preset" cmake --workflow --preset "$preset"
done
grep -h -e '^[0-9]*/[0-9]* Test:' -e 'stat::number_of_executed_units' build/fuzz/Testing/Temporary/LastTest.log 2>/dev/null

# dist/: the shipped builds installed, then the jars packed from them and what dist/ holds tested,
# a user's project compiled against its jars alone among them. The tests of dist/ need all five.
not_installed=()
for preset in linux win32 win64 linux-aarch64 linux-arm; do
  if [ -f "build/$preset/cmake_install.cmake" ]; then
    step "install-$preset" cmake --install "build/$preset" || not_installed+=("$preset")
  else
    skip "install-$preset" "build/$preset was not configured"
    not_installed+=("$preset")
  fi
done
if [ ${#not_installed[@]} -eq 0 ]; then
  ctest_dir=build/linux step dist ctest --preset dist && grep -h '^user project:' build/linux/Testing/Temporary/LastTest.log
else
  skip dist "not installed into dist/: ${not_installed[*]}"
fi

echo
echo "=== test.sh: summary ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s; logs in $logs/)"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "test.sh: FAILED"
  exit 1
fi
echo "test.sh: all passed"
