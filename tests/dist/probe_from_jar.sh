#!/usr/bin/env bash
# java -jar iopelm.jar runs the jar's probe for this JVM: the same listing and exit status as
# dist/linux-x86-64/iopelm-probe run directly, its arguments passed through, nothing left in the
# temporary folder; a JVM whose platform the jar lacks gets a message and exit 127. The machine that
# runs it has no device plugged in.
#   probe_from_jar.sh DIST WORK VERSION JAVA
set -uo pipefail
dist=$1 work=$2 version=$3 java=$4
rm -rf "$work"
mkdir -p "$work/tmp"
fail() { echo "FAIL: $*"; exit 1; }

# run NAME COMMAND...: stdout, stderr and the exit status of COMMAND in WORK/NAME.*
run() {
  local name=$1; shift
  "$@" > "$work/$name.out" 2> "$work/$name.err"
  echo $? > "$work/$name.status"
}
status() { cat "$work/$1.status"; }
leftovers() { [ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder after $1: $(ls -A "$work/tmp")"; }
jar=("$java" "-Djava.io.tmpdir=$work/tmp" -jar "$dist/iopelm.jar")

run direct "$dist/linux-x86-64/iopelm-probe"
run jar "${jar[@]}"
echo "java -jar iopelm.jar, exit status $(status jar):"
cat "$work/jar.out" "$work/jar.err"
[ "$(status jar)" = 1 ] || fail "exit status $(status jar), not 1 (not found); is a device plugged in?"
cmp -s "$work/direct.out" "$work/jar.out" || fail "the listing differs from the probe's own: $(diff "$work/direct.out" "$work/jar.out")"
[ "$(status direct)" = "$(status jar)" ] || fail "the probe exits $(status direct), the jar $(status jar)"
[ ! -s "$work/jar.err" ] || fail "unexpected standard error"
head -1 "$work/jar.out" | grep -qx "iopelm-probe $version (linux-x86-64), looking for 10C4:81B8" || fail "first line"
tail -1 "$work/jar.out" | grep -qx 'result: not found (exit 1)' || fail "last line"
leftovers "a listing"

run version "${jar[@]}" --version
[ "$(status version)" = 0 ] && [ "$(cat "$work/version.out")" = "iopelm-probe $version (linux-x86-64)" ] ||
  fail "--version: exit $(status version), $(cat "$work/version.out")"
echo "java -jar iopelm.jar --version: $(cat "$work/version.out"), exit status 0"

run read "${jar[@]}" --read
cmp -s "$work/jar.out" "$work/read.out" && [ "$(status read)" = 1 ] ||
  fail "--read without a device: exit $(status read), $(cat "$work/read.out")"

run usage "${jar[@]}" --bogus
[ "$(status usage)" = 3 ] && [ ! -s "$work/usage.out" ] &&
  grep -qx 'iopelm-probe: unknown argument: --bogus' "$work/usage.err" ||
  fail "--bogus: exit $(status usage), $(cat "$work/usage.err")"
echo "java -jar iopelm.jar --bogus: exit status 3, $(head -1 "$work/usage.err")"
leftovers "--version, --read and --bogus"

run other "$java" -Dos.arch=sparc "-Djava.io.tmpdir=$work/tmp" -jar "$dist/iopelm.jar"
[ "$(status other)" = 127 ] && [ ! -s "$work/other.out" ] &&
  grep -qx 'iopelm: this jar holds no iopelm-probe for Linux/sparc' "$work/other.err" ||
  fail "another platform: exit $(status other), $(cat "$work/other.err")"
echo "java -Dos.arch=sparc -jar iopelm.jar: exit status 127, $(cat "$work/other.err")"
leftovers "another platform"

# A stand-in probe in a jar of the same classes reports where it runs: its folder only the owner
# may enter, made under java.io.tmpdir, the copy executable; its exit status 7 passed on.
mkdir -p "$work/stand-in/linux-x86-64"
(cd "$work/stand-in" && jar xf "$dist/iopelm.jar" sys META-INF/MANIFEST.MF)
printf '#!/bin/sh\nstat -c "%%a %%U" "$(dirname "$0")"\n[ -x "$0" ] && echo executable\nprintf "[%%s]" "$@"\necho\nexit 7\n' \
  > "$work/stand-in/linux-x86-64/iopelm-probe"
(cd "$work/stand-in" && jar --create --file "$work/stand-in.jar" --manifest META-INF/MANIFEST.MF sys linux-x86-64)
run stand-in "$java" "-Djava.io.tmpdir=$work/tmp" -jar "$work/stand-in.jar" --read "two words"
printf '700 %s\nexecutable\n[--read][two words]\n' "$(id -un)" > "$work/stand-in.expected"
[ "$(status stand-in)" = 7 ] && cmp -s "$work/stand-in.expected" "$work/stand-in.out" ||
  fail "stand-in probe: exit $(status stand-in), $(cat "$work/stand-in.out" "$work/stand-in.err")"
echo "a stand-in probe: its folder mode 700, owner $(id -un), arguments passed on, exit status 7 passed on"
leftovers "the stand-in"
