#!/usr/bin/env bash
# On Java 22 and later, loading the library from iopelm.jar prints the JVM's "restricted method"
# warnings unless --enable-native-access=ALL-UNNAMED is given; with it, not one WARNING line.
#   native_access.sh DIST WORK JAVA
set -uo pipefail
dist=$1 work=$2 java=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
cat > "$work/Init.java" <<'JAVA'
public class Init {
    public static void main(String[] args) {
        System.out.println("init=" + sys.PelmDevice.init());
    }
}
JAVA
echo "$("$java" -version 2>&1 | head -1)"
for flag in "" --enable-native-access=ALL-UNNAMED; do
  "$java" $flag -Djava.library.path= -cp "$dist/iopelm.jar" "$work/Init.java" > "$work/out" 2> "$work/err"
  status=$?
  echo "java ${flag:+$flag }-cp iopelm.jar Init.java: exit status $status, standard error:"
  sed 's/^/  /' "$work/err"
  [ "$status" = 0 ] && grep -qx 'init=false' "$work/out" || fail "the library did not load: $(cat "$work/out")"
  if [ -z "$flag" ]; then
    grep -qx 'WARNING: A restricted method in java.lang.System has been called' "$work/err" ||
      fail "no restricted-method warning without the flag: is this JVM older than 22?"
    grep -qx 'WARNING: Use --enable-native-access=ALL-UNNAMED to avoid a warning for callers in this module' "$work/err" ||
      fail "the warning names another flag"
  else
    ! grep -q '^WARNING' "$work/err" || fail "warnings with $flag"
  fi
done
