#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Windows part of the VM test inside the guest, run from the work folder, which holds the
# Wine prefix made on the host: the virtual device is created before Wine starts (without udevd,
# Wine finds only the hidraw nodes present when its HID bus starts), then the harness drives the
# 32-bit DLL, and what the DLL printed is compared once the harness has exited.
#
#   guest_wine_test.sh UHID_DEVICE WINE_CHECK DLL REPORTS EXPECTED_STDOUT
set -u
[ $# -eq 5 ] || { echo "usage: guest_wine_test.sh UHID_DEVICE WINE_CHECK DLL REPORTS EXPECTED_STDOUT" >&2; exit 2; }
uhid_device=$1 wine_check=$2 dll=$3 reports=$4 expected=$5
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

export WINEPREFIX="$PWD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || { echo "guest_wine_test: no Wine prefix in $WINEPREFIX" >&2; exit 1; }
modprobe uhid || { echo "guest_wine_test: modprobe uhid failed" >&2; exit 1; }
rm -f wine.record wine.ready wine-stdout.txt wine-stderr.txt expected-wine-stdout.txt
"$uhid_device" --interrupt --record wine.record --ready wine.ready --reports "$reports" &
device=$!
# wait_for WHAT TEST...: up to 10 s
wait_for() {
  what=$1
  shift
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "guest_wine_test: timed out waiting for $what" >&2; exit 1; }
    sleep 0.05
  done
}
wait_for "the virtual device" test -e wine.ready
modprobe hid-generic || { echo "guest_wine_test: modprobe hid-generic failed" >&2; exit 1; }
wait_for "/dev/hidraw0" test -e /dev/hidraw0

# Its stderr goes to a file: on the serial console Wine would draw on it as on a terminal.
wine "$wine_check" "$(windows_path "$dll")" "$(windows_path "$PWD/wine.record")" > wine-stdout.txt 2> wine-stderr.txt
check_status=$?
cat wine-stderr.txt
echo "guest_wine_test: wine_check exited with $check_status"
kill "$device"
wait "$device"
wineserver -k 2>/dev/null

echo "guest_wine_test: what the virtual device recorded:"
sed 's/^/  /' wine.record
echo "guest_wine_test: what the DLL printed:"
sed 's/^/  | /' wine-stdout.txt
status=0
[ "$check_status" -eq 0 ] || status=1
# Wine's WriteFile counts one byte fewer than Windows does (the device gets all 64), and the DLL
# prints the count it was given: 63. The C runtime's text-mode stdout ends lines with CR LF.
sed 's/$/\r/' "$expected" > expected-wine-stdout.txt
if cmp -s expected-wine-stdout.txt wine-stdout.txt; then
  echo "guest_wine_test: the DLL's stdout is as expected"
else
  echo "guest_wine_test: the DLL's stdout differs (- expected, + printed):"
  diff -u expected-wine-stdout.txt wine-stdout.txt | tail -n +3 | cat -A
  status=1
fi
exit "$status"
