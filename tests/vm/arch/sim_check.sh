#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# iopelm-sim.jar's check (SimCheck) on this machine or inside a guest, run from a writable folder:
# the JVM's standard output must be exactly EXPECTED_STDOUT, the library's lines and the check's
# own in the order they happened.
#
#   sim_check.sh JAVA CLASSPATH EXPECTED_STDOUT
set -u
[ $# -eq 3 ] || { echo "usage: sim_check.sh JAVA CLASSPATH EXPECTED_STDOUT" >&2; exit 2; }
java=$1 classpath=$2 expected=$3

# The simulator's kept copy goes into a cache of this check's own, not the home's.
XDG_CACHE_HOME=$PWD/sim-cache "$java" -Xcheck:jni -XX:-UsePerfData -cp "$classpath" SimCheck > sim-stdout.txt 2> sim-stderr.txt
status=$?
echo "sim_check: JVM exited with $status; its standard error:"
sed 's/^/  ! /' sim-stderr.txt
echo "sim_check: its standard output:"
sed 's/^/  | /' sim-stdout.txt
if cmp -s "$expected" sim-stdout.txt; then
  echo "sim_check: standard output as expected"
else
  echo "sim_check: standard output differs (- expected, + printed):"
  diff -u "$expected" sim-stdout.txt | tail -n +3
  status=1
fi
grep -q "^iopelm: the simulated device library from .* is in use; no real device is driven$" sim-stderr.txt ||
  { echo "sim_check: the simulator did not announce itself on stderr"; status=1; }
exit "$status"
