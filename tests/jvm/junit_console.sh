#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a JUnit console launcher command with its output passed through, and exits 77 (the tests'
# SKIP_RETURN_CODE) with a line "SKIPPED: ..." giving the counts and reasons when some tests or
# containers were aborted on an assumption or skipped: the launcher exits 0 for those, which CTest
# would count as passed although they did not run. A failure keeps the launcher's own status.
#   junit_console.sh JAVA ARGS...
set -uo pipefail

# Passes the launcher's output through and reads its summary and tree, colours or not, Unicode or
# ASCII theme: the counts and, after the marker of each aborted or skipped node, its reason. Then
# prints "COUNTS: REASONS; N passed" (the first five reasons, each with how many nodes gave it), or
# nothing, on standard error: the pipe it came through may be one that another user made, which
# this user cannot open again as /dev/fd/N.
verdict() {
  awk '
    { print; fflush(); gsub(/\033\[[0-9;]*m/, "") }
    /^\[ *[0-9]+ (tests|containers) (aborted|skipped) *\]$/ {
      if ($2 > 0) counts = counts (counts == "" ? "" : ", ") $2 " " ($2 == 1 ? substr($3, 1, length($3) - 1) : $3) " " $4
      next
    }
    /^\[ *[0-9]+ tests successful *\]$/ { passed = $2; next }
    {
      for (i = 1; i <= 4; ++i) {
        marker = i == 1 ? " \342\226\240 " : i == 2 ? " [A] " : i == 3 ? " \342\206\267 " : " [S] "
        at = index($0, marker)
        if (at == 0) continue
        reason = substr($0, at + length(marker))
        sub(/^Assumption failed: /, "", reason)
        sub(/^SKIPPED: /, "", reason)
        if (!(reason in seen)) order[++reasons] = reason
        ++seen[reason]
        break
      }
    }
    END {
      if (counts == "") exit
      line = counts ":"
      for (r = 1; r <= reasons && r <= 5; ++r) line = line (r == 1 ? " " : " | ") order[r] " (" seen[order[r]] ")"
      if (reasons > 5) line = line " | and " reasons - 5 " other reasons, in the tree above"
      print line "; " passed + 0 " passed" > "/dev/stderr"
    }'
}

exec 3>&1
found=$("$@" 2>&1 | verdict 2>&1 1>&3)
status=$?
[ "$status" -eq 0 ] || exit "$status"
if [ -n "$found" ]; then
  echo "SKIPPED: $found"
  exit 77
fi
