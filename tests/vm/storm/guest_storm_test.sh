#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A read under a signal storm, inside the guest, run from the work folder: signal_storm against a
# uhid device that never answers GET_REPORT (signal_storm.cpp says why the storm ends with EINTR),
# then what the library printed compared with its usual lines.
#
#   guest_storm_test.sh DEVICE_PROGRAM STORM_PROGRAM
set -u
[ $# -eq 2 ] || { echo "usage: guest_storm_test.sh DEVICE_PROGRAM STORM_PROGRAM" >&2; exit 2; }
device_program=$1 storm_program=$2

modprobe uhid || { echo "guest_storm_test: modprobe uhid failed" >&2; exit 1; }
[ -c /dev/uhid ] || { echo "guest_storm_test: no /dev/uhid" >&2; exit 1; }
rm -f storm.record storm.ready storm-stdout.txt
"$device_program" --no-answer --record storm.record --ready storm.ready &
device=$!
tries=0
until [ -e storm.ready ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] && kill -0 "$device" 2>/dev/null ||
    { echo "guest_storm_test: the device did not start" >&2; exit 1; }
  sleep 0.1
done

"$storm_program" storm.record > storm-stdout.txt
status=$?
kill -TERM "$device"
wait "$device"
echo "guest_storm_test: what the device recorded:"
sed 's/^/  /' storm.record
# The first read's requests ended by uhid at a signal (EIO); the second's interrupted past the bound
# while waiting for uhid's report lock (EINTR).
if printf 'Device detected.\nread (0 of 64). Fails, last err=5\nread (0 of 64). Fails, last err=4\n' |
  cmp -s - storm-stdout.txt; then
  echo "guest_storm_test: the library printed its failure lines, err=5 and err=4"
else
  echo "guest_storm_test: the library printed (expected its failure lines, err=5 and err=4):"
  sed 's/^/  | /' storm-stdout.txt
  status=1
fi
exit "$status"
