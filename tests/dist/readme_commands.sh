#!/usr/bin/env bash
# The README's commands for a Java user (or those of a page of docs/), run verbatim: each code
# block after a marker
#   <!-- readme-test: file PATH -->                           saved as PATH
#   <!-- readme-test: run[, exit N][, prints "LINE"] -->      run with bash -e, exit status N (0
#                                                             unless given), LINE among its output
# in README order, in a scratch folder that holds a copy of dist/ as the README says, with a home of
# its own (so Maven starts from an empty local repository). The machine has no device plugged in.
#   readme_commands.sh README DIST WORK
set -uo pipefail
readme=$1 dist=$2 work=$3
rm -rf "$work"
mkdir -p "$work/blocks" "$work/home" "$work/folder"
cp -r "$dist"/. "$work/folder/"
fail() { echo "FAIL: $*"; exit 1; }

# Each marked block as blocks/N.marker and blocks/N.body.
awk -v out="$work/blocks" '
  match($0, /^<!-- readme-test: .* -->$/) { marker = substr($0, 19, length($0) - 22); next }
  marker != "" && !inside && /^```/ { inside = 1; n++; print marker > (out "/" n ".marker"); close(out "/" n ".marker"); body = out "/" n ".body"; printf "" > body; next }
  inside && /^```$/ { inside = 0; marker = ""; close(body); next }
  inside { print > body }
' "$readme"
ls "$work/blocks"/*.marker > /dev/null 2>&1 || fail "no marked blocks in $readme"

for marker in $(ls "$work/blocks"/*.marker | sort -t/ -k1 -V); do
  body=${marker%.marker}.body
  directive=$(cat "$marker")
  case $directive in
    "file "*)
      path=${directive#file }
      mkdir -p "$work/folder/$(dirname "$path")"
      cp "$body" "$work/folder/$path"
      echo "== saved $path"
      ;;
    run*)
      expected=0
      [[ $directive =~ exit\ ([0-9]+) ]] && expected=${BASH_REMATCH[1]}
      line=
      [[ $directive =~ prints\ \"(.*)\" ]] && line=${BASH_REMATCH[1]}
      echo "== running, expecting exit status $expected${line:+ and the line '$line'}:"
      sed 's/^/$ /' "$body"
      (cd "$work/folder" && HOME=$work/home MAVEN_OPTS=-Duser.home=$work/home bash -e -o pipefail "$body") \
        > "$work/out" 2>&1
      status=$?
      # The end of what it printed: Maven says much on the way.
      tail -n 25 "$work/out" | sed 's/^/  /'
      echo "exit status $status"
      [ "$status" = "$expected" ] || fail "exit status $status, not $expected"
      [ -z "$line" ] || grep -Fxq -- "$line" "$work/out" || fail "no line '$line' in the output"
      cat "$body" >> "$work/commands-run"
      ;;
    *) fail "unknown marker '$directive'" ;;
  esac
done

# The commands the README gives a Java user are all among those run.
[ "$(basename "$readme")" = README.md ] || exit 0
for command in 'java -cp iopelm.jar:myapp com.example.MyApp' 'mvn -s debian-maven.xml install:install-file' \
               'java -jar "$junit"' 'java -jar iopelm.jar'; do
  grep -Fq -- "$command" "$work/commands-run" || fail "the README's '$command' was not run"
done
# What Maven installed is what dist/ holds.
repository=$work/home/.m2/repository/io/github/iopelm
for artifact in iopelm iopelm-sim; do
  for kind in "" -sources -javadoc; do
    cmp "$dist/$artifact$kind.jar" "$repository/$artifact/0.1.0/$artifact-0.1.0$kind.jar" ||
      fail "$artifact$kind.jar was not installed as it is"
  done
done
echo "every marked README block ran as typed; Maven installed io.github.iopelm:iopelm and iopelm-sim 0.1.0 with sources and javadoc"
