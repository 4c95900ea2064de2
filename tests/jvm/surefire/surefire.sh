#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The simulator in a user's Maven project under Debian's Surefire, offline: the jars installed
# into a fresh local repository, `mvn test` in a forked JVM, then the reports read back. Each
# test's System.out lines and the library's lines it caused must be in that test's own entry, in
# the order they were printed, and Surefire must not warn that the forked JVM's stdout was
# written to directly ("Corrupted STDOUT").
#   surefire.sh JAR POM SIM_JAR SIM_POM WORK
set -euo pipefail
jar=$1 pom=$2 sim_jar=$3 sim_pom=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)

command -v mvn >/dev/null || { echo "mvn not found: install Debian's maven (tools/install-deps.sh test)"; exit 1; }
[ -d /usr/share/maven-repo/org/apache/maven/plugins/maven-surefire-plugin/2.22.3 ] ||
  { echo "no maven-surefire-plugin 2.22.3 in /usr/share/maven-repo: install libsurefire-java"; exit 1; }

rm -rf "$work"
mkdir -p "$work/repository"
for group in /usr/share/maven-repo/*; do ln -s "$group" "$work/repository/"; done
printf '<settings><localRepository>%s</localRepository><offline>true</offline></settings>\n' \
  "$work/repository" > "$work/settings.xml"
mvn() { command mvn -o -B -s "$work/settings.xml" "$@"; }

mvn -q install:install-file -Dfile="$jar" -DpomFile="$pom" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mvn -q install:install-file -Dfile="$sim_jar" -DpomFile="$sim_pom" >> "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
cp -r "$here/project" "$work/project"
# The version of the POMs given, the project's.
version=$(sed -n 's:^  <version>\(.*\)</version>.*:\1:p' "$pom" | head -n 1)
sed "s|@VERSION@|$version|g" "$here/project/pom.xml.in" > "$work/project/pom.xml"
rm "$work/project/pom.xml.in"
status=0
(cd "$work/project" && mvn test) > "$work/mvn-test.log" 2>&1 || status=$?
reports=$work/project/target/surefire-reports
echo "surefire: mvn test exited with $status"
grep -E "Tests run:|Corrupted" "$work/mvn-test.log" | sed 's/^/  mvn: /'
[ "$status" -eq 0 ] || { cat "$work/mvn-test.log"; exit 1; }
if grep -q "Corrupted STDOUT" "$work/mvn-test.log"; then echo "surefire: FAIL: Surefire warned of a corrupted stdout"; exit 1; fi
if ls "$reports"/*.dumpstream >/dev/null 2>&1; then echo "surefire: FAIL: Surefire left a .dumpstream"; exit 1; fi
xml=$reports/TEST-example.InstrumentTest.xml
[ -f "$xml" ] || { echo "surefire: FAIL: no $xml"; exit 1; }

# Surefire 2.22 writes a test's output into its report entry when the test fails: again, with
# every test's last assertion wrong on purpose, then each entry's system-out read back.
status=0
(cd "$work/project" && mvn test -Dinstrument.expectWrong=true) > "$work/mvn-wrong.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || { echo "surefire: FAIL: the run with wrong expectations passed"; exit 1; }
if grep -q "Corrupted STDOUT" "$work/mvn-wrong.log"; then echo "surefire: FAIL: Surefire warned of a corrupted stdout"; exit 1; fi
mkdir -p "$work/entries"
awk -v dir="$work/entries" '
  /<testcase / { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) }
  /<system-out><!\[CDATA\[/ { collecting = 1; sub(/.*<system-out><!\[CDATA\[/, ""); file = dir "/" name ".txt"; printf "" > file }
  collecting && /\]\]><\/system-out>/ { sub(/\]\]><\/system-out>.*/, ""); printf "%s", $0 > file; collecting = 0; next }
  collecting { print > file }
' "$reports/TEST-example.InstrumentTest.xml"
failed=0
for expected in "$here"/expected/*.txt; do
  name=$(basename "$expected" .txt)
  echo "surefire: report entry $name, its system-out:"
  sed 's/^/  | /' "$work/entries/$name.txt" 2>/dev/null || echo "  (none)"
  if ! cmp -s "$expected" "$work/entries/$name.txt"; then
    echo "surefire: FAIL: entry $name differs (- expected, + reported):"
    diff -u "$expected" "$work/entries/$name.txt" | tail -n +3 || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "surefire: no Corrupted STDOUT, each test's lines in its own report entry, in order"
