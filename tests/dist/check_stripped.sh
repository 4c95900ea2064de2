#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped files of every platform folder in dist/: no debug sections; their debug file in
# dist/debug/<platform>/, named by their .gnu_debuglink with its CRC-32, holding the debug
# sections; and the jar's copies byte for byte the shipped files.
#   check_stripped.sh DIST WORK
set -euo pipefail
dist=$1 work=$2
rm -rf "$work"
mkdir -p "$work/jar"
(cd "$work/jar" && jar xf "$dist/iopelm.jar")

binutils_prefix() {
  case $1 in
    linux-x86-64) echo "" ;;
    linux-aarch64) echo aarch64-linux-gnu- ;;
    linux-arm) echo arm-linux-gnueabihf- ;;
    win32-x86) echo i686-w64-mingw32- ;;
    win32-x86-64) echo x86_64-w64-mingw32- ;;
    *) echo "no binutils known for $1" >&2; return 1 ;;
  esac
}

# The CRC-32 that .gnu_debuglink carries, as 8 hex digits in file order (little-endian): gzip's
# trailer holds the same CRC of its input, least significant byte first.
crc32_le() { gzip -1 -c < "$1" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n'; }

checked=0
for folder in "$dist"/*/; do
  platform=$(basename "$folder")
  [ "$platform" = debug ] && continue
  for name in libiopelm.so iopelm-probe iopelm.dll iopelm-probe.exe; do
    file=$folder$name
    [ -f "$file" ] || continue
    prefix=$(binutils_prefix "$platform")
    debug=$dist/debug/$platform/$name.debug
    sections=$("${prefix}objdump" -h "$file")
    if grep -q ' \.debug_' <<< "$sections"; then
      echo "$platform/$name carries debug sections:"; grep ' \.debug_' <<< "$sections"; exit 1
    fi
    [ -f "$debug" ] || { echo "$platform/$name: no debug file $debug"; exit 1; }
    grep -q ' \.debug_info ' <<< "$("${prefix}objdump" -h "$debug")" ||
      { echo "$debug holds no .debug_info"; exit 1; }
    "${prefix}objcopy" --dump-section ".gnu_debuglink=$work/link" "$file" "$work/copy" ||
      { echo "$platform/$name has no .gnu_debuglink"; exit 1; }
    # The section: the file name, NUL, padding to 4 bytes, then the CRC.
    linked=$(tr '\0' '\n' < "$work/link" | head -1)
    [ "$linked" = "$name.debug" ] || { echo "$platform/$name links to '$linked', not $name.debug"; exit 1; }
    stored=$(tail -c 4 "$work/link" | od -An -tx1 | tr -d ' \n')
    actual=$(crc32_le "$debug")
    [ "$stored" = "$actual" ] ||
      { echo "$platform/$name: debuglink CRC $stored, but $debug has $actual"; exit 1; }
    cmp "$file" "$work/jar/$platform/$name" || { echo "iopelm.jar's $platform/$name is not dist's"; exit 1; }
    echo "$platform/$name: $(stat -c %s "$file") bytes, no debug sections; debug/$platform/$name.debug: $(stat -c %s "$debug") bytes, CRC $actual matches"
    checked=$((checked + 1))
  done
done
[ "$checked" -gt 0 ] || { echo "no library or probe in any platform folder of $dist"; exit 1; }
