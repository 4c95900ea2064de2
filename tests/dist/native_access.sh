#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# On Java 22 and later, loading the library from iopelm.jar prints the JVM's "restricted method"
# warnings unless native access is enabled for the jar's code: --enable-native-access=ALL-UNNAMED
# on the class path, =iopelm on the module path; with it, not one WARNING line.
#   native_access.sh DIST WORK JAVA
set -uo pipefail
dist=$1 work=$2 java=$3
rm -rf "$work"
mkdir -p "$work"
# The kept copy of the library goes into a cache of this test's own, not the home's.
export XDG_CACHE_HOME="$work/cache"
fail() { echo "FAIL: $*"; exit 1; }
cat > "$work/Init.java" <<'JAVA'
public class Init {
    public static void main(String[] args) {
        System.out.println("init=" + sys.PelmDevice.init());
    }
}
JAVA
echo "$("$java" -version 2>&1 | head -1)"

# check MODULE PATH_OPTIONS...: without and with --enable-native-access=MODULE
check() {
  local module=$1; shift
  for flag in "" "--enable-native-access=$module"; do
    "$java" $flag -Djava.library.path= "$@" "$work/Init.java" > "$work/out" 2> "$work/err"
    status=$?
    echo "java ${flag:+$flag }$* Init.java: exit status $status, standard error:"
    sed 's/^/  /' "$work/err"
    [ "$status" = 0 ] && grep -qx 'init=false' "$work/out" || fail "the library did not load: $(cat "$work/out")"
    if [ -z "$flag" ]; then
      grep -qx 'WARNING: A restricted method in java.lang.System has been called' "$work/err" ||
        fail "no restricted-method warning without the flag: is this JVM older than 22?"
      grep -qx "WARNING: Use --enable-native-access=$module to avoid a warning for callers in this module" "$work/err" ||
        fail "the warning names another flag than --enable-native-access=$module"
    else
      ! grep -q '^WARNING' "$work/err" || fail "warnings with $flag"
    fi
  done
}
check ALL-UNNAMED -cp "$dist/iopelm.jar"
check iopelm --module-path "$dist/iopelm.jar" --add-modules iopelm
