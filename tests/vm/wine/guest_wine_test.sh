#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Windows part of the VM test inside the guest, run from the work folder, which holds the
# Wine prefix made on the host: the virtual device is created before Wine starts (without udevd,
# Wine finds only the hidraw nodes present when its HID bus starts), then the harness drives the
# 32-bit DLL, and what the DLL printed is compared once the harness has exited. Then, with Wine
# started again over three devices, the 32-bit probe and the 64-bit one (in the 64-bit prefix
# wineprefix64) list each with the serial number Wine's HID stack gives (the uhid device's uniq)
# and take the one --device serial:... names, through the discovery code each DLL's init() uses.
#
#   guest_wine_test.sh UHID_DEVICE WINE_CHECK DLL REPORTS EXPECTED_STDOUT PROBE PROBE64
set -u
[ $# -eq 7 ] || { echo "usage: guest_wine_test.sh UHID_DEVICE WINE_CHECK DLL REPORTS EXPECTED_STDOUT PROBE PROBE64" >&2; exit 2; }
uhid_device=$1 wine_check=$2 dll=$3 reports=$4 expected=$5 probe32=$6 probe64=$7
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

export WINEPREFIX="$PWD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for prefix in "$WINEPREFIX" "$PWD/wineprefix64"; do
  [ -f "$prefix/system.reg" ] || { echo "guest_wine_test: no Wine prefix in $prefix" >&2; exit 1; }
done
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

# Three devices, made before Wine starts again so that its HID bus finds all three nodes.
rm -f lab.record lab.ready probe-*.txt
"$uhid_device" --interrupt --count 3 --record lab.record --ready lab.ready --reports "$reports" &
device=$!
wait_for "the three virtual devices" test -e lab.ready
wait_for "three hidraw nodes" test -e /dev/hidraw0 -a -e /dev/hidraw1 -a -e /dev/hidraw2
# probe NAME ARG...: $probe under Wine, its listing in probe-NAME.txt with LF line ends.
probe() {
  name=$1
  shift
  wine "$probe" "$@" 2> "probe-$name.err" | tr -d '\r' > "probe-$name.txt"
  echo "guest_wine_test: $(basename "$probe") $*:"
  sed 's/^/  | /' "probe-$name.txt"
}
# choose_by_serial BITS: the listing and the choices of $probe.
choose_by_serial() {
  probe "$1-list"
  for d in 0 1 2; do
    grep -qx "  serial: iopelm-vm-$d" "probe-$1-list.txt" ||
      { echo "guest_wine_test: the $1-bit probe lists no interface with serial iopelm-vm-$d"; status=1; }
  done
  for d in 2 0; do
    want=$(awk -v line="  serial: iopelm-vm-$d" '/^interface [0-9]+:/ { n = $2; sub(":", "", n) } $0 == line { print n }' \
      "probe-$1-list.txt")
    probe "$1-serial-$d" --device "serial:iopelm-vm-$d"
    grep -qxF "result: found and opened, init() takes interface $want with -Diopelm.device=serial:iopelm-vm-$d (exit 0)" \
      "probe-$1-serial-$d.txt" ||
      { echo "guest_wine_test: the $1-bit probe's --device serial:iopelm-vm-$d should take interface '$want'"; status=1; }
  done
  probe "$1-none" --device serial:iopelm-vm-9
  grep -q "^result: found and opened, but none is serial:iopelm-vm-9, so init() takes none (exit 1)$" "probe-$1-none.txt" ||
    { echo "guest_wine_test: the $1-bit probe's --device serial:iopelm-vm-9 should take none"; status=1; }
}
probe=$probe32
choose_by_serial 32
wineserver -k 2>/dev/null
export WINEPREFIX="$PWD/wineprefix64"
probe=$probe64
choose_by_serial 64
kill "$device"
wait "$device"
wineserver -k 2>/dev/null
exit "$status"
