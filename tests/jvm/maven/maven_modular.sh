#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A modular Maven project (its module-info requires iopelm) whose JUnit test, run by Debian's
# Surefire on the module path, touches sys.PelmDevice before iopelm-sim: the simulator must be the
# library bound. Offline, with the plugins of Debian's own repository; the coordinates are the POMs'.
# On each JDK of 22 or later given, Surefire's argLine --enable-native-access=iopelm,ALL-UNNAMED
# leaves the forked JVM without a warning: Surefire puts the main module and what it requires on
# the module path, and a test dependency such as iopelm-sim on the class path, whose simulator the
# warning names without ALL-UNNAMED.
#   maven_modular.sh JAR POM SIM_JAR SIM_POM WORK [JAVA...]
set -euo pipefail
jar=$1 pom=$2 sim_jar=$3 sim_pom=$4 work=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)

command -v mvn >/dev/null || { echo "mvn not found: install Debian's maven (tools/install-deps.sh test)"; exit 1; }
for plugin in maven-install-plugin maven-compiler-plugin maven-surefire-plugin; do
  [ -d "/usr/share/maven-repo/org/apache/maven/plugins/$plugin" ] ||
    { echo "no $plugin in /usr/share/maven-repo"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/repository"
for group in /usr/share/maven-repo/*; do ln -s "$group" "$work/repository/"; done
printf '<settings><localRepository>%s</localRepository><offline>true</offline></settings>\n' \
  "$work/repository" > "$work/settings.xml"
mvn() { command mvn -o -B -s "$work/settings.xml" "$@" > "$work/mvn.log" 2>&1 || { cat "$work/mvn.log"; return 1; }; }

# The project's own elements come first in each POM.
first() { sed -n "s:^  <$1>\(.*\)</$1>.*:\1:p" "$2" | head -n 1; }
group=$(first groupId "$pom") version=$(first version "$pom")
mvn install:install-file -Dfile="$jar" -DpomFile="$pom"
mvn install:install-file -Dfile="$sim_jar" -DpomFile="$sim_pom"

cp -r "$here/modular" "$work/modular"
sed "s|@GROUP@|$group|g; s|@VERSION@|$version|g" "$here/modular/pom.xml.in" > "$work/modular/pom.xml"
rm "$work/modular/pom.xml.in"
(cd "$work/modular" && mvn test)
grep -E '^iopelm: the simulated device library from .* is in use|^library=|Tests run:' "$work/mvn.log"
grep -q '^iopelm: the simulated device library from .* is in use; no real device is driven$' "$work/mvn.log"
echo "a modular project under Surefire, on the module path: $group:iopelm:$version bound to iopelm-sim"

# A forked JVM's unexpected standard error lands in the log or in Surefire's .dumpstream files.
reports=$work/modular/target/surefire-reports
for java in "$@"; do
  rm -rf "$reports"
  (cd "$work/modular" && mvn test -Djvm="$java")
  if grep -rqsE '^WARNING: ' "$work/mvn.log" "$reports"; then
    cat "$work/mvn.log"; grep -rh '^WARNING: ' "$reports"
    echo "a JVM warning on $java despite --enable-native-access=iopelm,ALL-UNNAMED"; exit 1
  fi
  rm -rf "$reports"
  (cd "$work/modular" && mvn test -Djvm="$java" -DargLine=--enable-native-access=iopelm)
  grep -rqsF 'java.lang.System::load has been called by iopelm.sim.JarLibrary$Copy in an unnamed module' "$work/mvn.log" "$reports" ||
    { cat "$work/mvn.log"; echo "no warning naming iopelm.sim.JarLibrary\$Copy on $java with --enable-native-access=iopelm alone"; exit 1; }
  echo "on $java: no JVM warning with the argLine --enable-native-access=iopelm,ALL-UNNAMED; with =iopelm alone, the warning for iopelm-sim on the class path"
done
