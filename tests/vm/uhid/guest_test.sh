#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The VM test inside the guest, run from the work folder: runs the Java checks against the hidraw
# build of the library with virtual devices of one kind, then compares what the library printed.
# KIND is uhid (the default: this script loads the uhid driver) or gadget (guest_gadget_test.sh
# has loaded dummy_hcd and the gadget modules); DEVICE_PROGRAM is uhid_device or gadget_device.
#
#   guest_test.sh JAVA LIBRARY_DIR CLASSPATH DEVICE_PROGRAM EXPECTED_STDOUT [KIND]
set -u
[ $# -eq 5 ] || [ $# -eq 6 ] ||
  { echo "usage: guest_test.sh JAVA LIBRARY_DIR CLASSPATH DEVICE_PROGRAM EXPECTED_STDOUT [KIND]" >&2; exit 2; }
java=$1 library_dir=$2 classpath=$3 device_program=$4 expected=$5 kind=${6:-uhid}

if [ "$kind" = uhid ]; then
  modprobe uhid || { echo "guest_test: modprobe uhid failed" >&2; exit 1; }
  [ -c /dev/uhid ] || { echo "guest_test: no /dev/uhid" >&2; exit 1; }
fi

# The library writes to C stdout, flushed at the end of each call; read once the JVM has exited.
rm -f native-stdout.txt native-stdout-runs.txt ./*.record ./*.ready ./*.reports ./*.stdout
"$java" -Xcheck:jni -XX:-UsePerfData -Djava.library.path="$library_dir" -cp "$classpath" \
  HidrawEndToEnd "$kind" "$device_program" "$PWD" > native-stdout.txt
java_status=$?
echo "guest_test: JVM exited with $java_status"

echo "guest_test: what the virtual devices recorded:"
for record in *.record; do
  [ -e "$record" ] || continue
  sed "s/^/  ${record%.record}: /" "$record"
done
# A run of ten or more equal lines is compared and shown as one line "[xN] LINE", as the
# expected file writes it (the init cycles print a line each).
awk 'function flush() {
       if (n >= 10) print "[x" n "] " last; else for (i = 0; i < n; ++i) print last
     }
     NR > 1 && $0 == last { ++n; next }
     { if (NR > 1) flush(); last = $0; n = 1 }
     END { if (NR > 0) flush() }' native-stdout.txt > native-stdout-runs.txt
echo "guest_test: what the library printed:"
sed 's/^/  | /' native-stdout-runs.txt

status=0
[ "$java_status" -eq 0 ] || status=1
if cmp -s "$expected" native-stdout-runs.txt; then
  echo "guest_test: the library's stdout is as expected"
else
  echo "guest_test: the library's stdout differs (- expected, + printed):"
  diff -u "$expected" native-stdout-runs.txt | tail -n +3
  status=1
fi
# Java threads on every native at once (ConcurrentMix): each line printed is one whole message.
"$java" -Xcheck:jni -XX:-UsePerfData -Djava.library.path="$library_dir" -cp "$classpath" \
  ConcurrentMix "$kind" "$device_program" "$PWD" > mix-stdout.txt || status=1
stray=$(grep -cvxE 'Device detected\.|device not detected |write (ok|calibration) 64 bytes|write( calibration)? false|read \|part 1\|part 2\.  success|(read \|part 1)?read \((0|64) of (0|64)\)\. Fails, last err=[0-9]+' mix-stdout.txt)
[ "$stray" -eq 0 ] || { echo "guest_test: $stray line(s) of ConcurrentMix not one whole message"; status=1; }
# Two class loaders with a copy each; the dropped one's copy closes its device handles when unloaded.
"$java" -Xcheck:jni -XX:-UsePerfData -cp "$classpath" \
  ClassLoaderUnload "$device_program" "$PWD" "${classpath%%:*}" "$(dirname "$0")/loader-natives" || status=1
# Several instruments: chosen by serial number, path and port, read at once from threads, one
# destroyed mid-read (uhid), and the watcher hearing them go and come back.
"$java" -Xcheck:jni -XX:-UsePerfData -Djava.library.path="$library_dir" -cp "$classpath" \
  LabInstruments "$kind" "$device_program" "$PWD" > lab-stdout.txt || status=1
if [ "$status" -ne 0 ]; then
  echo "guest_test: kernel messages:"
  dmesg | tail -n 30
fi
exit "$status"
