#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A user's project: compiled against dist/iopelm.jar and dist/iopelm-sim.jar only, its test run with
# the JUnit 5 console launcher; then the same test with one expected byte wrong, which must fail.
#   run.sh DIST WORK
set -euo pipefail
dist=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
# The simulator's kept copy goes into a cache of this test's own, not the home's.
export XDG_CACHE_HOME=$work/cache
console=/usr/share/java/junit-platform-console-standalone.jar
[ -f "$console" ] || { echo "no JUnit console launcher: install junit5 (tools/install-deps.sh test)"; exit 1; }
for jar in iopelm.jar iopelm-sim.jar; do
  [ -f "$dist/$jar" ] || { echo "no $dist/$jar: build the target dist first"; exit 1; }
done

# docs/simulator.md shows this project's two classes; they must be the same text.
mkdir -p "$work"
awk '/^## /{in_section = ($0 == "## A complete example")}
     in_section && /^```java$/{in_code = 1; next}
     in_section && in_code && /^```$/{in_code = 0; next}
     in_section && in_code' "$here/../../docs/simulator.md" > "$work/readme-example.java"
# The project's licence lines are the repository's, not the example's.
cat "$here/src/main/java/com/example/thermo/Thermometer.java" "$here/src/test/java/com/example/thermo/ThermometerTest.java" |
  grep -v '^// SPDX-License-Identifier: ' | diff -u - "$work/readme-example.java" || { echo "docs/simulator.md's example differs from tests/user-project"; exit 1; }

run() {  # run NAME TEST_SOURCE: compiles the project in WORK/NAME and runs its tests
  local out=$work/$1
  rm -rf "$out"
  javac -Xlint:all -Werror -cp "$dist/iopelm.jar" -d "$out/main" "$here"/src/main/java/com/example/thermo/*.java
  javac -Xlint:all -Werror -cp "$console:$dist/iopelm.jar:$dist/iopelm-sim.jar:$out/main" -d "$out/test" "$2"
  java -Xcheck:jni -jar "$console" --disable-banner --details=tree --fail-if-no-tests \
    --class-path "$out/test:$out/main:$dist/iopelm.jar:$dist/iopelm-sim.jar" --select-package com.example.thermo
}

run example "$here/src/test/java/com/example/thermo/ThermometerTest.java"

# One byte of the expected report wrong: the run must fail, on that assertion.
mkdir -p "$work/wrong-byte-src"
wrong=$work/wrong-byte-src/ThermometerTest.java
sed 's/0x53, 0x05, 0x40, 0x20,/0x53, 0x05, 0x40, 0x21,/' "$here/src/test/java/com/example/thermo/ThermometerTest.java" > "$wrong"
! cmp -s "$wrong" "$here/src/test/java/com/example/thermo/ThermometerTest.java" || { echo "the wrong byte was not put in"; exit 1; }
if run wrong-byte "$wrong" > "$work/wrong-byte.log" 2>&1; then
  cat "$work/wrong-byte.log"
  echo "user project: the test with a wrong expected byte passed"
  exit 1
fi
grep -q 'array contents differ at index \[3\], expected: <33> but was: <32>' "$work/wrong-byte.log" ||
  { cat "$work/wrong-byte.log"; echo "user project: the wrong byte failed for another reason"; exit 1; }
echo "user project: the example passes; with byte 3 expected as 0x21 it fails: $(grep -o 'array contents differ[^>]*>[^>]*>' "$work/wrong-byte.log" | head -1)"
