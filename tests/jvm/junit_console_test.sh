#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# junit_console.sh against tests whose outcome is chosen: all passing exits 0 and says nothing more;
# aborted tests or containers exit 77 with their counts and reasons, in either theme; a failure
# among aborted tests keeps the launcher's failing status.
#   junit_console_test.sh JUNIT_CONSOLE_SH JAVA CONSOLE_JAR CLASSES
set -uo pipefail
wrapper=$1 java=$2 console=$3 classes=$4
failed=0

# case CHOSEN THEME STATUS LINE: LINE is the SKIPPED line expected, or "" for none.
case_() {
  local out status line
  out=$("$wrapper" "$java" "-Diopelm.case=$1" -jar "$console" --class-path "$classes" \
        --select-class iopelm.jvmtest.ConsoleCases --fail-if-no-tests --disable-banner --details=tree \
        "--details-theme=$2" 2>&1)
  status=$?
  line=$(printf '%s\n' "$out" | grep '^SKIPPED' || true)
  if [ "$status" != "$3" ] || [ "$line" != "$4" ]; then
    printf '%s\n' "$out"
    echo "junit_console_test: FAIL: case '$1' ($2): status $status, line '$line'; expected $3, '$4'"
    failed=1
  else
    echo "junit_console_test: case '$1' ($2): status $status${line:+, $line}"
  fi
}

case_ "" unicode 0 ""
case_ "abort;" unicode 77 "SKIPPED: 1 test aborted: the case asks for an abort (1); 3 passed"
case_ "abort;" ascii 77 "SKIPPED: 1 test aborted: the case asks for an abort (1); 3 passed"
case_ "abort-container;" ascii 77 "SKIPPED: 1 container aborted: the case asks the container to abort (1); 3 passed"
case_ "abort;abort-container;" unicode 77 \
  "SKIPPED: 1 container aborted, 1 test aborted: the case asks for an abort (1) | the case asks the container to abort (1); 2 passed"
case_ "abort;fail;" unicode 1 ""
exit "$failed"
