#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The POM as a Maven user meets it, offline, with the plugins of Debian's own repository:
# install:install-file puts the jar in a fresh local repository, a small project depends on it by
# its coordinates and compiles, and the compiled program loads the library from that jar.
# The jars of iopelm-sim go in the same way.
#   maven_pom.sh JAR POM SOURCES JAVADOC SIM_JAR SIM_POM WORK JAVA
set -euo pipefail
jar=$1 pom=$2 sources=$3 javadoc=$4 sim_jar=$5 sim_pom=$6 work=$7 java=$8
here=$(cd "$(dirname "$0")" && pwd)

command -v mvn >/dev/null || { echo "mvn not found: install Debian's maven (tools/install-deps.sh test)"; exit 1; }
[ -d /usr/share/maven-repo/org/apache/maven/plugins/maven-install-plugin ] ||
  { echo "no maven-install-plugin in /usr/share/maven-repo: install libmaven-install-plugin-java"; exit 1; }

rm -rf "$work"
mkdir -p "$work/repository"
# Debian's repository is read-only: the local one links its groups and takes ours beside them.
for group in /usr/share/maven-repo/*; do ln -s "$group" "$work/repository/"; done
printf '<settings><localRepository>%s</localRepository><offline>true</offline></settings>\n' \
  "$work/repository" > "$work/settings.xml"
# Maven's own output only when it fails.
mvn() { command mvn -o -q -B -s "$work/settings.xml" "$@" > "$work/mvn.log" 2>&1 || { cat "$work/mvn.log"; return 1; }; }

# The coordinates are the POM's own elements, which come first in it.
first() { sed -n "s:^  <$1>\(.*\)</$1>.*:\1:p" "$2" | head -n 1; }
group=$(first groupId "$pom") version=$(first version "$pom")
mvn install:install-file -Dfile="$jar" -DpomFile="$pom" -Dsources="$sources" -Djavadoc="$javadoc"
installed=$work/repository/${group//.//}/iopelm/$version/iopelm-$version.jar
cmp "$jar" "$installed"
cmp "$sources" "${installed%.jar}-sources.jar"
cmp "$javadoc" "${installed%.jar}-javadoc.jar"
mvn install:install-file -Dfile="$sim_jar" -DpomFile="$sim_pom"
cmp "$sim_jar" "$work/repository/${group//.//}/iopelm-sim/$version/iopelm-sim-$version.jar"

cp -r "$here/consumer" "$work/consumer"
sed "s|@VERSION@|$version|g" "$here/consumer/pom.xml.in" > "$work/consumer/pom.xml"
rm "$work/consumer/pom.xml.in"
(cd "$work/consumer" && mvn compile)

# The jar holds the simulator build: no device is plugged, so init finds none. Its copy is kept
# in a cache folder of this run's own, named by the CRC-32 of the installed jar's entry.
XDG_CACHE_HOME="$work/cache" "$java" -Djava.library.path= -cp "$work/consumer/target/classes:$installed" example.App \
  > "$work/stdout.txt" 2> "$work/stderr.txt"
printf 'device not detected \n' | cmp - "$work/stdout.txt"
grep -qx 'init=false' "$work/stderr.txt"
entry() { python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' "$@"; }
crc=$(python3 -c 'import sys, zipfile; print("%08x" % zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).CRC)' \
  "$installed" linux-x86-64/libiopelm.so)
[ "$(ls -A "$work/cache/iopelm")" = "libiopelm-$crc.so" ] ||
  { ls -la "$work/cache/iopelm"; echo "not the one kept copy libiopelm-$crc.so"; exit 1; }
entry "$installed" linux-x86-64/libiopelm.so | cmp - "$work/cache/iopelm/libiopelm-$crc.so"
echo "installed as $group:iopelm:$version, compiled against, loaded from the installed jar, kept as libiopelm-$crc.so"
