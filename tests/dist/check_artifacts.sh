#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The two Maven artifacts in dist/ as Maven Central takes them: each with its POM (a reverse-domain
# groupId, name, description, url, the licence, developers, scm), its sources jar holding the source
# of every top-level class of the jar, and its javadoc jar with a real title; the licence in every
# jar's META-INF, the same text as LICENSE; the udev rules of RULES (platform/hidraw) in dist/udev/
# and under META-INF/udev/ in both jars, the same bytes.
#   check_artifacts.sh DIST LICENSE WORK RULES
set -uo pipefail
dist=$1 license=$2 work=$3 rules=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

for artifact in iopelm iopelm-sim; do
  pom=$dist/$artifact.pom
  [ -f "$pom" ] || fail "no $pom"
  flat=$(tr -s ' \n' ' ' < "$pom")
  for element in "<groupId>io\.github\.iopelm</groupId>" "<artifactId>$artifact</artifactId>" \
                 "<name>[^<]+</name>" "<description>[^<]+</description>" "<url>https://[^<]+</url>" \
                 "<licenses> <license> <name>Apache License, Version 2\.0</name> <url>https://www\.apache\.org/licenses/LICENSE-2\.0\.txt</url>" \
                 "<developers> <developer> <id>[^<]+</id> <name>[^<]+</name>" \
                 "<scm> <connection>scm:git:[^<]+</connection> <developerConnection>scm:git:[^<]+</developerConnection> <url>[^<]+</url> </scm>"; do
    grep -Eq -- "$element" <<< "$flat" || fail "$artifact.pom lacks $element"
  done
  for kind in "" -sources -javadoc; do
    jar=$dist/$artifact$kind.jar
    into=$work/$artifact$kind
    [ -f "$jar" ] || fail "no $jar"
    mkdir -p "$into"
    (cd "$into" && jar xf "$jar")
    cmp -s "$license" "$into/META-INF/LICENSE" || fail "$artifact$kind.jar has no META-INF/LICENSE equal to LICENSE"
  done
  # Every top-level class of the jar has its source in the sources jar; a multi-release jar's
  # META-INF/versions/N/module-info.class has module-info.java at the top, as javac takes it.
  for class in $(cd "$work/$artifact" && find . -name '*.class' ! -name '*$*' | sort); do
    source=$(sed -E 's|^\./META-INF/versions/[0-9]+/|./|; s|\.class$|.java|' <<< "$class")
    [ -f "$work/$artifact-sources/$source" ] || fail "$artifact-sources.jar lacks $source"
  done
  title=$(grep -o '<title>[^<]*</title>' "$work/$artifact-javadoc/index.html")
  case $title in
    *Untitled*|"<title></title>"|"") fail "$artifact-javadoc.jar has no title: $title" ;;
  esac
  echo "$artifact: POM complete, jar, sources and javadoc with META-INF/LICENSE, Javadoc $title"
done

for name in 70-iopelm.rules 70-iopelm-plugdev.rules; do
  for copy in "$dist/udev/$name" "$work/iopelm/META-INF/udev/$name" "$work/iopelm-sim/META-INF/udev/$name"; do
    cmp -s "$rules/$name" "$copy" || fail "$copy is not the same as $rules/$name"
  done
done
echo "udev rules: in dist/udev/, iopelm.jar and iopelm-sim.jar"
