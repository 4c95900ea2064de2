#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# jlink makes an image of a small modular program with dist/'s iopelm.jar, a module of its own
# (not an automatic one, which jlink refuses), and the program in the image loads the library:
# init() answers, with no device plugged, false after the library's own "device not detected ".
# A second image also takes in iopelm.sim, which the program does not require: the simulator is
# bound there as on the module path.
# Native access is allowed to both modules by name, as the README says to on the module path, so
# that a JVM of 22 or later prints no warning either.
#   jlink.sh DIST WORK JDK_HOME
set -euo pipefail
dist=$1 work=$2 jdk=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# The kept copy of the library goes into a cache of this test's own, not the home's.
export XDG_CACHE_HOME="$work/cache"
fail() { echo "FAIL: $*"; exit 1; }
# The JDK's own modules: its jmods, or (Java 24 and later, built for it) its run-time image.
jdk_modules=
if [ -d "$jdk/jmods" ]; then
  jdk_modules=$jdk/jmods:
elif ! "$jdk/bin/jlink" --add-modules java.base --output "$work/java.base" > "$work/java.base.log" 2>&1; then
  echo "skipped: $jdk has no jmods and does not link from its run-time image: $(head -n 1 "$work/java.base.log")"
  exit 77
fi

# -options: a newer javac calls release 9 obsolete.
"$jdk/bin/javac" --release 9 -Xlint:all,-options -Werror --module-path "$dist/iopelm.jar" -d "$work/app" \
  $(find "$here/jlink/example.app" -name '*.java' | sort)

# image NAME MODULES...: an image with the program and the modules named.
image() {
  local name=$1 modules
  shift
  modules=$(IFS=,; echo "$*")
  "$jdk/bin/jlink" --module-path "$jdk_modules$dist/iopelm.jar:$dist/iopelm-sim.jar:$work/app" \
    --add-modules "$modules" --output "$work/$name" --strip-debug --no-man-pages --no-header-files
  "$work/$name/bin/java" --list-modules > "$work/$name.modules"
  grep -q '^iopelm$' "$work/$name.modules" || fail "$name holds no module iopelm: $(cat "$work/$name.modules")"
}

image real example.app
grep -q '^iopelm\.sim$' "$work/real.modules" && fail "the image of example.app alone took in iopelm.sim"
status=0
"$work/real/bin/java" --enable-native-access=iopelm -Djava.io.tmpdir="$work" -m example.app/example.app.Main \
  > "$work/real.out" 2>&1 || status=$?
cat "$work/real.out"
[ "$status" -eq 0 ] || fail "the program in the image exited with $status"
[ "$(cat "$work/real.out")" = "device not detected 
init: false in module iopelm" ] || fail "not the library's answer"

image with-sim example.app iopelm.sim
"$work/with-sim/bin/java" --enable-native-access=iopelm,iopelm.sim -Djava.io.tmpdir="$work" \
  -m example.app/example.app.Main > "$work/with-sim.out" 2>&1 ||
  { cat "$work/with-sim.out"; fail "the program in the image with iopelm.sim failed"; }
cat "$work/with-sim.out"
grep -q '^iopelm: the simulated device library from .* is in use; no real device is driven$' "$work/with-sim.out" ||
  fail "the image with iopelm.sim did not bind the simulator"
grep -qx 'init: false in module iopelm' "$work/with-sim.out" || fail "init() did not answer under the simulator"
echo "jlink: images of a modular program with the module iopelm (and iopelm.sim); the library loaded and init() answered"
