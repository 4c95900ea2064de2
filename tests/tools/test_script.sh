#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# tools/test.sh against stand-ins of cmake and ctest that record each call and fail where told:
# one preset failing and one shipped build never configured must not stop the presets after them,
# the summary must name every step with its outcome, and each skipped test with the reason its
# output gave, the tests of dist/ must be skipped with the builds that were not installed, and the
# exit status must be 1; with everything passing, every step runs, dist/ is tested, and the exit
# status is 0.
#   test_script.sh SOURCE WORK
set -uo pipefail
source=$1 work=$2
fail() { echo "test_script: FAIL: $*"; exit 1; }

# stage NAME: a copy of tools/test.sh in WORK/NAME, with an install-deps.sh that installs nothing
# and stand-ins on PATH; FAIL_PRESET names the workflow that fails.
stage() {
  local root=$work/$1
  rm -rf "$root"
  mkdir -p "$root/tools" "$root/bin"
  cp "$source/tools/test.sh" "$root/tools/"
  printf '#!/bin/sh\nexit 0\n' > "$root/tools/install-deps.sh"
  cat > "$root/bin/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >> "$CALLS"
if [ "$1" = --workflow ]; then
  if [ "$3" = "$FAIL_PRESET" ]; then
    mkdir -p "build/$3/Testing/Temporary"
    printf '%s\n' "6/7 Test: unit.Stub" "Output:" "SKIPPED: 2 tests aborted: the stub's reason (2); 3 passed" \
      "<end of output>" "7/7 Test: unit.Other" "SKIPPED: not this one" > "build/$3/Testing/Temporary/LastTest.log"
    echo "67% tests passed, 1 tests failed out of 3"
    echo "  7 - unit.Stub (Skipped)"
    exit 8
  fi
  echo "100% tests passed, 0 tests failed out of 3"
fi
exit 0
STUB
  cat > "$root/bin/ctest" <<'STUB'
#!/bin/sh
echo "ctest $*" >> "$CALLS"
mkdir -p build/linux/Testing/Temporary
printf '%s\n' "2/2 Test: dist.Stub" "SKIPPED: no tmpfs here" > build/linux/Testing/Temporary/LastTest.log
echo "100% tests passed, 0 tests failed out of 2"
echo "  2 - dist.Stub (Skipped)"
echo "  3 - dist.Silent (Skipped)"
exit 0
STUB
  chmod +x "$root/bin/cmake" "$root/bin/ctest"
  for preset in $3; do mkdir -p "$root/build/$preset" && : > "$root/build/$preset/cmake_install.cmake"; done
  (cd / && CALLS=$root/calls FAIL_PRESET=$2 PATH=$root/bin:$PATH bash "$root/tools/test.sh") > "$root/out" 2>&1
  echo $? > "$root/status"
}
expect_line() {
  grep -Eq -- "$2" "$work/$1/out" || { cat "$work/$1/out"; fail "$1: no line matching '$2'"; }
}

shipped="linux win32 win64 linux-aarch64 linux-arm"
presets="linux sanitize tsan fuzz win32 win64 linux-aarch64 linux-arm"

stage failing sanitize "linux win32 win64 linux-aarch64"
[ "$(cat "$work/failing/status")" = 1 ] || fail "failing: exit status $(cat "$work/failing/status"), not 1"
for preset in $presets; do
  grep -qx "cmake --workflow --preset $preset" "$work/failing/calls" || fail "failing: the $preset workflow did not run"
done
expect_line failing '^sanitize +FAILED \(exit 8\) +[0-9]+s +67% tests passed, 1 tests failed out of 3, 1 skipped \(why below\)$'
expect_line failing "^ +skipped unit.Stub: 2 tests aborted: the stub's reason \\(2\\); 3 passed$"
expect_line failing '^ +\(their output: build/sanitize/Testing/Temporary/LastTest.log\)$'
! grep -q 'not this one' "$work/failing/out" || fail "failing: another test's reason given for unit.Stub"
for preset in linux tsan fuzz win32 win64 linux-aarch64 linux-arm; do
  expect_line failing "^$preset +passed +[0-9]+s +100% tests passed"
done
expect_line failing '^install-linux-arm +skipped +- +build/linux-arm was not configured$'
expect_line failing '^dist +skipped +- +not installed into dist/: linux-arm$'
expect_line failing '^test.sh: FAILED$'
! grep -q '^ctest --preset dist' "$work/failing/calls" || fail "failing: the tests of dist/ ran without linux-arm"
[ -s "$work/failing/build/test-logs/sanitize.log" ] || fail "failing: no log of the sanitize workflow"
echo "test_script: a failing preset and a missing build: every other step ran, the summary says so, exit 1"

stage passing none "$shipped"
[ "$(cat "$work/passing/status")" = 0 ] || { cat "$work/passing/out"; fail "passing: exit status $(cat "$work/passing/status"), not 0"; }
for preset in $shipped; do
  grep -qx "cmake --install build/$preset" "$work/passing/calls" || fail "passing: $preset was not installed"
done
grep -qx 'ctest --preset dist' "$work/passing/calls" || fail "passing: the tests of dist/ did not run"
expect_line passing '^dist +passed +[0-9]+s +100% tests passed, 0 tests failed out of 2, 2 skipped \(why below\)$'
expect_line passing '^ +skipped dist.Stub: no tmpfs here$'
expect_line passing '^ +skipped dist.Silent: its output gives no SKIPPED line$'
expect_line passing '^ +\(their output: build/linux/Testing/Temporary/LastTest.log\)$'
expect_line passing '^test.sh: all passed$'
echo "test_script: everything passing: every step ran, dist/ tested, exit 0"
