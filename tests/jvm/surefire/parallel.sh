#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The simulator under JUnit 5's parallel mode in a Maven project under Debian's Surefire, offline:
# test classes that each set up the one simulated world run at once (junit-platform.properties)
# and pass with @ResourceLock(SimulatedHid.LOCK); the same tests without it, on request, fail as
# tests sharing the world do. Surefire's argLine gives the forked JVM --enable-native-access: on
# each JDK of 22 or later given, no native access warning with it, the warning without it.
#   parallel.sh JAR POM SIM_JAR SIM_POM WORK [JAVA...]
set -euo pipefail
jar=$1 pom=$2 sim_jar=$3 sim_pom=$4 work=$5
shift 5
javas=("$@")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "parallel: FAIL: $*"; exit 1; }

command -v mvn >/dev/null || fail "mvn not found: install Debian's maven (tools/install-deps.sh test)"
rm -rf "$work"
mkdir -p "$work/repository"
for group in /usr/share/maven-repo/*; do ln -s "$group" "$work/repository/"; done
printf '<settings><localRepository>%s</localRepository><offline>true</offline></settings>\n' \
  "$work/repository" > "$work/settings.xml"
# mvn LOG ARGS...: mvn test in the project, its output in WORK/LOG; its exit status.
mvn_test() {
  local log=$1
  shift
  (cd "$work/parallel" && command mvn -o -B -s "$work/settings.xml" test "$@") > "$work/$log" 2>&1
}
install() {
  command mvn -o -B -q -s "$work/settings.xml" install:install-file -Dfile="$1" -DpomFile="$2" \
    >> "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install:install-file $1"; }
}
install "$jar" "$pom"
install "$sim_jar" "$sim_pom"

cp -r "$here/parallel" "$work/parallel"
# The version of the POMs given, the project's.
version=$(sed -n 's:^  <version>\(.*\)</version>.*:\1:p' "$pom" | head -n 1)
sed "s|@VERSION@|$version|g" "$here/parallel/pom.xml.in" > "$work/parallel/pom.xml"
rm "$work/parallel/pom.xml.in"

mvn_test locked.log || { cat "$work/locked.log"; fail "the locked classes in parallel"; }
grep -q 'Tests run: 6, Failures: 0, Errors: 0, Skipped: 0$' "$work/locked.log" ||
  { cat "$work/locked.log"; fail "not the six locked tests"; }
echo "parallel: with @ResourceLock(SimulatedHid.LOCK): $(grep -m1 'Tests run: 6,' "$work/locked.log")"

status=0
mvn_test unlocked.log -Dgroups=unlocked -DexcludedGroups=nothing || status=$?
[ "$status" -ne 0 ] || { cat "$work/unlocked.log"; fail "the classes without the lock passed"; }
grep -q 'shared world' "$work/unlocked.log" || { cat "$work/unlocked.log"; fail "no test saw the world shared"; }
! grep -q 'did not run at once' "$work/unlocked.log" || fail "the unlocked tests did not run at once: not parallel"
echo "parallel: without the lock, at once: $(grep -m1 -o 'shared world: [^=]*' "$work/unlocked.log")"

# A forked JVM's unexpected standard error lands in the log or in Surefire's .dumpstream files.
warning='WARNING: A restricted method in java.lang.System has been called'
warned() { grep -rqs "$warning" "$work/$1" "$work/parallel/target/surefire-reports"; }
for java in "${javas[@]}"; do
  rm -rf "$work/parallel/target/surefire-reports"
  mvn_test flag.log -Djvm="$java" -Dtest=LockedFirstTest || { cat "$work/flag.log"; fail "Surefire on $java"; }
  ! warned flag.log || fail "a native access warning on $java despite the argLine"
  rm -rf "$work/parallel/target/surefire-reports"
  mvn_test bare.log -Djvm="$java" -Dtest=LockedFirstTest -DargLine=-Dno.flag=1 ||
    { cat "$work/bare.log"; fail "Surefire on $java without the flag"; }
  warned bare.log || { cat "$work/bare.log"; fail "no warning on $java without the flag"; }
  echo "parallel: $java: no native access warning with the argLine, the warning without it"
done
