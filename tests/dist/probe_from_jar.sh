#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# java -jar iopelm.jar runs the jar's probe for this JVM: the same listing and exit status as
# dist/linux-x86-64/iopelm-probe run directly, its arguments passed through, nothing left in the
# temporary folder; a JVM whose platform the jar lacks gets a message and exit 127, a probe that
# cannot be run anywhere exit 126. The copy goes where the library's would: -Diopelm.tmpdir, the
# cache when java.io.tmpdir is mounted noexec (as root only: elsewhere that part says SKIPPED), and
# what killed runs left is cleaned up; --udev-rules prints the rules instead. The machine that runs
# it has no device plugged in.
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

# --udev-rules runs no probe: it prints the rules dist/udev/ holds, the seat's or plugdev's.
run udev "${jar[@]}" --udev-rules
[ "$(status udev)" = 0 ] && cmp -s "$dist/udev/70-iopelm.rules" "$work/udev.out" && [ ! -s "$work/udev.err" ] ||
  fail "--udev-rules: exit $(status udev), not dist/udev/70-iopelm.rules: $(cat "$work/udev.out" "$work/udev.err")"
run udev-plugdev "${jar[@]}" --udev-rules plugdev
[ "$(status udev-plugdev)" = 0 ] && cmp -s "$dist/udev/70-iopelm-plugdev.rules" "$work/udev-plugdev.out" ||
  fail "--udev-rules plugdev: exit $(status udev-plugdev), not dist/udev/70-iopelm-plugdev.rules"
run udev-usage "${jar[@]}" --udev-rules seat
[ "$(status udev-usage)" = 3 ] && [ ! -s "$work/udev-usage.out" ] &&
  grep -qx 'usage: java -jar iopelm.jar --udev-rules \[plugdev\]' "$work/udev-usage.err" ||
  fail "--udev-rules seat: exit $(status udev-usage), $(cat "$work/udev-usage.err")"
echo "java -jar iopelm.jar --udev-rules [plugdev]: the rules of dist/udev/; another variant: exit status 3"
leftovers "--udev-rules"

run other "$java" -Dos.arch=sparc "-Djava.io.tmpdir=$work/tmp" -jar "$dist/iopelm.jar"
[ "$(status other)" = 127 ] && [ ! -s "$work/other.out" ] &&
  grep -qx 'iopelm: this jar holds no iopelm-probe for Linux/sparc' "$work/other.err" ||
  fail "another platform: exit $(status other), $(cat "$work/other.err")"
echo "java -Dos.arch=sparc -jar iopelm.jar: exit status 127, $(cat "$work/other.err")"
leftovers "another platform"

# A stand-in probe in a jar of the same classes reports where it runs: its folder only the owner
# may enter, named as the library's (iopelm-PID-N), made under java.io.tmpdir, the copy executable;
# its exit status 7 passed on.
mkdir -p "$work/stand-in/linux-x86-64"
(cd "$work/stand-in" && jar xf "$dist/iopelm.jar" sys META-INF/MANIFEST.MF)
printf '#!/bin/sh\nd=$(dirname "$0")\nstat -c "%%a %%U" "$d"\necho "$(dirname "$d") $(basename "$d" | sed "s/^iopelm-[0-9]*-[0-9]*$/iopelm-PID-N/")"\n[ -x "$0" ] && echo executable\nprintf "[%%s]" "$@"\necho\nexit 7\n' \
  > "$work/stand-in/linux-x86-64/iopelm-probe"
(cd "$work/stand-in" && jar --create --file "$work/stand-in.jar" --manifest META-INF/MANIFEST.MF sys linux-x86-64)
# stand_in NAME BASE JAVA_OPTION...: the stand-in run with --read "two words", expected under BASE
stand_in() {
  local name=$1 base=$2; shift 2
  run "$name" "$java" "$@" -jar "$work/stand-in.jar" --read "two words"
  printf '700 %s\n%s iopelm-PID-N\nexecutable\n[--read][two words]\n' "$(id -un)" "$base" > "$work/$name.expected"
  [ "$(status "$name")" = 7 ] && cmp -s "$work/$name.expected" "$work/$name.out" ||
    fail "stand-in probe ($name): exit $(status "$name"), $(cat "$work/$name.out" "$work/$name.err")"
}
stand_in stand-in "$work/tmp" "-Djava.io.tmpdir=$work/tmp"
echo "a stand-in probe: its folder mode 700, owner $(id -un), arguments passed on, exit status 7 passed on"
leftovers "the stand-in"

# -Diopelm.tmpdir is where the copy goes; a folder that fails the checks is the one error, exit 126.
mkdir -p "$work/chosen"
stand_in chosen "$work/chosen" "-Djava.io.tmpdir=$work/tmp" "-Diopelm.tmpdir=$work/chosen"
[ -z "$(ls -A "$work/chosen")" ] || fail "left in -Diopelm.tmpdir: $(ls -A "$work/chosen")"
leftovers "-Diopelm.tmpdir"
mkdir -p "$work/shared" && chmod 775 "$work/shared"
for bad in "$work/missing|no such directory" "$work/shared|group-writable, not sticky"; do
  folder=${bad%%|*}
  run bad "$java" "-Djava.io.tmpdir=$work/tmp" "-Diopelm.tmpdir=$folder" -jar "$dist/iopelm.jar"
  [ "$(status bad)" = 126 ] && [ ! -s "$work/bad.out" ] &&
    [ "$(cat "$work/bad.err")" = "iopelm: the jar's /linux-x86-64/iopelm-probe did not run: $folder: ${bad#*|}" ] ||
    fail "-Diopelm.tmpdir=$folder: exit $(status bad), $(cat "$work/bad.err")"
  echo "java -Diopelm.tmpdir=$folder -jar iopelm.jar: exit status 126, $(cat "$work/bad.err")"
done
leftovers "folders that fail"

# What a killed runner left (its lock file no longer locked) goes at the next start; a FIFO and a
# dangling link of the same form stay, and hold nothing up.
mkdir -m 700 "$work/tmp/iopelm-1-1"
printf 'in use\n' > "$work/tmp/iopelm-1-1/iopelm.lock"
printf 'a copy' > "$work/tmp/iopelm-1-1/iopelm-probe"
mkfifo "$work/tmp/iopelm-1-2"
ln -s "$work/nowhere" "$work/tmp/iopelm-1-3"
run leftover timeout 60 "${jar[@]}"
[ "$(status leftover)" = 1 ] && cmp -s "$work/direct.out" "$work/leftover.out" ||
  fail "with leftovers: exit $(status leftover), $(cat "$work/leftover.err")"
[ "$(ls -A "$work/tmp" | tr '\n' ' ')" = "iopelm-1-2 iopelm-1-3 " ] && [ -p "$work/tmp/iopelm-1-2" ] ||
  fail "after the clean-up: $(ls -lA "$work/tmp")"
echo "a killed runner's directory removed; a FIFO and a dangling link of its name left as they were"
rm -f "$work/tmp/iopelm-1-2" "$work/tmp/iopelm-1-3"

# java.io.tmpdir mounted noexec: the probe does not start there (error=13), so the cache serves.
if mkdir -p "$work/noexec" && mount -t tmpfs -o noexec,size=1m tmpfs "$work/noexec" 2>/dev/null; then
  trap 'umount "$work/noexec"' EXIT
  XDG_CACHE_HOME="$work/cache" stand_in noexec "$work/cache/iopelm" "-Djava.io.tmpdir=$work/noexec"
  XDG_CACHE_HOME="$work/cache" run noexec-real "$java" "-Djava.io.tmpdir=$work/noexec" -jar "$dist/iopelm.jar"
  [ "$(status noexec-real)" = 1 ] && cmp -s "$work/direct.out" "$work/noexec-real.out" ||
    fail "noexec java.io.tmpdir: exit $(status noexec-real), $(cat "$work/noexec-real.err")"
  [ -z "$(ls -A "$work/noexec")" ] && [ -z "$(ls -A "$work/cache/iopelm")" ] ||
    fail "left after the noexec runs: $(ls -A "$work/noexec" "$work/cache/iopelm")"
  echo "java.io.tmpdir mounted noexec: the probe ran from $work/cache/iopelm, exit status 1"
else
  echo "SKIPPED: the noexec fallback (mounting a tmpfs needs root)"
fi
