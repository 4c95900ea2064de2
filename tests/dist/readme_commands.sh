#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The commands the documentation gives a Java user, run verbatim: each code block after a marker
#   <!-- readme-test: file PATH -->                           saved as PATH
#   <!-- readme-test: run[, exit N][, prints "LINE"] -->      run with bash -e, exit status N (0
#                                                             unless given), LINE among its output
# of README.md, then docs/java.md (where a Java user goes next: it makes the Maven settings the
# other pages use), then every other docs/*.md in the order of their names, each page's in its own
# order, all in one scratch folder that holds a copy of dist/ as the pages say, with a home of its
# own (so Maven starts from an empty local repository). The machine has no device plugged in.
# Every version the pages name for the artifacts and the probe (coordinates, <version>,
# `iopelm-probe V`) must be VERSION, the project's.
#   readme_commands.sh ROOT DIST WORK VERSION
set -uo pipefail
root=$1 dist=$2 work=$3 version=$4
rm -rf "$work"
mkdir -p "$work/blocks" "$work/home" "$work/folder"
cp -r "$dist"/. "$work/folder/"
fail() { echo "FAIL: $*"; exit 1; }

pages=("$root/README.md")
[ -f "$root/docs/java.md" ] && pages+=("$root/docs/java.md")
for page in "$root"/docs/*.md; do
  [ -f "$page" ] && [ "$page" != "$root/docs/java.md" ] && pages+=("$page")
done

# A dependency's <version> follows its <artifactId>, perhaps on the next line.
named=$(cat "${pages[@]}" | tr -s ' \n' ' ' |
  grep -oE 'io\.github\.iopelm:iopelm(-sim)?:[^`: ]+|<artifactId>iopelm(-sim)?</artifactId> ?<version>[^<]*</version>|iopelm-probe [0-9][^ ]*')
[ -n "$named" ] || fail "the pages name no version of iopelm"
wrong=$(sed -E 's/^io\.github\.iopelm:iopelm(-sim)?://; s/^.*<version>(.*)<\/version>$/\1/; s/^iopelm-probe //' <<< "$named" |
  grep -vxF -- "$version" || true)
[ -z "$wrong" ] || fail "the pages name version(s) $(echo $wrong), not the project's $version"

# Each marked block as blocks/N.marker, blocks/N.body and blocks/N.page, numbered across the pages.
count=0
for page in "${pages[@]}"; do
  count=$(awk -v out="$work/blocks" -v n="$count" -v page="${page#"$root"/}" '
    match($0, /^<!-- readme-test: .* -->$/) { marker = substr($0, 19, length($0) - 22); next }
    marker != "" && !inside && /^```/ { inside = 1; n++; print marker > (out "/" n ".marker"); close(out "/" n ".marker"); print page > (out "/" n ".page"); close(out "/" n ".page"); body = out "/" n ".body"; printf "" > body; next }
    inside && /^```$/ { inside = 0; marker = ""; close(body); next }
    inside { print > body }
    END { print n }
  ' "$page")
done
ls "$work/blocks"/*.marker > /dev/null 2>&1 || fail "no marked blocks in ${pages[*]}"

for marker in $(ls "$work/blocks"/*.marker | sort -t/ -k1 -V); do
  body=${marker%.marker}.body
  page=$(cat "${marker%.marker}.page")
  directive=$(cat "$marker")
  case $directive in
    "file "*)
      path=${directive#file }
      mkdir -p "$work/folder/$(dirname "$path")"
      cp "$body" "$work/folder/$path"
      echo "== $page: saved $path"
      ;;
    run*)
      expected=0
      [[ $directive =~ exit\ ([0-9]+) ]] && expected=${BASH_REMATCH[1]}
      line=
      [[ $directive =~ prints\ \"(.*)\" ]] && line=${BASH_REMATCH[1]}
      echo "== $page: running, expecting exit status $expected${line:+ and the line '$line'}:"
      sed 's/^/$ /' "$body"
      (cd "$work/folder" && HOME=$work/home XDG_CACHE_HOME=$work/home/.cache MAVEN_OPTS=-Duser.home=$work/home \
        bash -e -o pipefail "$body") \
        > "$work/out" 2>&1
      status=$?
      # The end of what it printed: Maven says much on the way.
      tail -n 25 "$work/out" | sed 's/^/  /'
      echo "exit status $status"
      [ "$status" = "$expected" ] || fail "$page: exit status $status, not $expected"
      [ -z "$line" ] || grep -Fxq -- "$line" "$work/out" || fail "$page: no line '$line' in the output"
      cat "$body" >> "$work/commands-run"
      ;;
    *) fail "$page: unknown marker '$directive'" ;;
  esac
done

# The commands a Java user is given are all among those run, whichever page gives them.
for command in 'java -cp iopelm.jar:myapp com.example.MyApp' 'java --enable-native-access=ALL-UNNAMED -cp iopelm.jar:myapp' \
               'mvn -s debian-maven.xml install:install-file -Dfile=iopelm.jar' \
               'mvn -s debian-maven.xml install:install-file -Dfile=iopelm-sim.jar' \
               'java -jar "$junit"' 'java -jar iopelm.jar'; do
  grep -Fq -- "$command" "$work/commands-run" || fail "the documentation's '$command' was not run"
done
# What Maven installed is what dist/ holds.
repository=$work/home/.m2/repository/io/github/iopelm
for artifact in iopelm iopelm-sim; do
  for kind in "" -sources -javadoc; do
    cmp "$dist/$artifact$kind.jar" "$repository/$artifact/$version/$artifact-$version$kind.jar" ||
      fail "$artifact$kind.jar was not installed as it is"
  done
done
echo "every version named is $version ($(wc -l <<< "$named") places); every marked block of ${#pages[@]} pages ran as typed; Maven installed io.github.iopelm:iopelm and iopelm-sim $version with sources and javadoc"
