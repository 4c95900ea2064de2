#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a fuzz target with TMPDIR a folder of its own under the build tree, emptied first and removed
# at the end: libFuzzer ends a run with a finding without the target's own clean-up, and a run
# killed on its timeout gets none at all, so without this each would leave its files behind.
#   run_fuzz.sh WORK COMMAND...
work=$1
shift
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 143' HUP INT TERM
TMPDIR=$work "$@"
status=$?
exit $status
