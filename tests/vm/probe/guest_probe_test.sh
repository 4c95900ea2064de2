#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The probe in the VM test's guest, run from the work folder, against the virtual device on uhid:
# as root it finds and opens the device and fetches both value reports (exit 0); with the hidraw
# node root-only and run as nobody, it lists the device with "Permission denied" (exit 2); once
# udev has applied the plugdev rules, nobody opens it as a member of plugdev, and only so. Then
# three devices at once, each with its serial number and port, chosen by --device.
#
# The plugdev rules applied are those `java -jar iopelm.jar --udev-rules plugdev` prints, as a lab
# given only the jar installs them, and must be the same bytes as PLUGDEV_RULES.
#
#   guest_probe_test.sh PROBE UHID_DEVICE REPORTS EXPECTED_ROOT EXPECTED_USER PLUGDEV_RULES JAVA JAR
set -u
[ $# -eq 8 ] || { echo "usage: guest_probe_test.sh PROBE UHID_DEVICE REPORTS EXPECTED_ROOT EXPECTED_USER PLUGDEV_RULES JAVA JAR" >&2; exit 2; }
probe=$1 uhid_device=$2 reports=$3 expected_root=$4 expected_user=$5 plugdev_rules=$6 java=$7 jar=$8

modprobe uhid || { echo "guest_probe_test: modprobe uhid failed" >&2; exit 1; }
rm -f probe.record probe.ready probe-*.txt
"$uhid_device" --record probe.record --ready probe.ready --reports "$reports" &
device_pid=$!
stop_device() {
  kill -TERM "$device_pid" 2>/dev/null
  wait "$device_pid"
}

node=""
tries=0
while [ -z "$node" ] && [ "$tries" -lt 100 ]; do
  if [ -e probe.ready ]; then
    for candidate in /dev/hidraw*; do
      [ -c "$candidate" ] && node=$candidate
    done
  fi
  [ -n "$node" ] || { sleep 0.1; tries=$((tries + 1)); }
done
[ -n "$node" ] || { echo "guest_probe_test: no hidraw node appeared" >&2; stop_device; exit 1; }
echo "guest_probe_test: the device is $node"

# util-linux's setpriv by its path: busybox's sh (/bin/sh of the ARM guests' own roots) runs its
# own applets before any in PATH, and busybox's setpriv changes no ids.
setpriv=/usr/bin/setpriv
[ -x "$setpriv" ] || { echo "guest_probe_test: $setpriv not found (util-linux)" >&2; stop_device; exit 1; }

# The build tree need not be readable by nobody: the probe runs from a copy of its own.
cp "$probe" /tmp/iopelm-probe && chmod 755 /tmp/iopelm-probe

status=0
# check NAME EXPECTED_STATUS EXPECTED_FILE COMMAND...: runs the probe, compares its exit status
# and its listing (the node's path written as NODE, the phys text uhid_device gives as PORT).
check() {
  name=$1 want_status=$2 want=$3
  shift 3
  "$@" > "probe-$name.raw"
  got_status=$?
  sed -e "s|$node|NODE|g" -e 's|^  port: usb-iopelm-vm-0/input0$|  port: PORT|' "probe-$name.raw" > "probe-$name.txt"
  echo "guest_probe_test: $name: exit $got_status, listing:"
  sed 's/^/  | /' "probe-$name.raw"
  if [ "$got_status" -ne "$want_status" ]; then
    echo "guest_probe_test: $name: exit status $got_status, expected $want_status"
    status=1
  fi
  if ! cmp -s "$want" "probe-$name.txt"; then
    echo "guest_probe_test: $name: the listing differs (- expected, + printed):"
    diff -u "$want" "probe-$name.txt" | tail -n +3
    status=1
  fi
}

check root 0 "$expected_root" /tmp/iopelm-probe --read
chown root:root "$node" && chmod 0600 "$node"
check user 2 "$expected_user" "$setpriv" --reuid=nobody --regid=nogroup --clear-groups /tmp/iopelm-probe --read

# No udev daemon runs here: udevadm test applies the rules to the node itself. The host's rules
# folder stays untouched under a tmpfs of the guest's.
plugdev=$(getent group plugdev | cut -d: -f3)
if ! "$java" -jar "$jar" --udev-rules plugdev > printed-plugdev.rules; then
  echo "guest_probe_test: java -jar $jar --udev-rules plugdev failed"
  status=1
elif ! cmp "$plugdev_rules" printed-plugdev.rules; then
  echo "guest_probe_test: the printed plugdev rules differ from $plugdev_rules"
  status=1
fi
if [ -z "$plugdev" ] || ! mount -t tmpfs -o mode=0755 tmpfs /etc/udev/rules.d ||
   ! cp printed-plugdev.rules /etc/udev/rules.d/70-iopelm-plugdev.rules ||
   ! udevadm test --action=add "/sys/class/hidraw/${node#/dev/}" > udevadm-test.txt 2>&1; then
  echo "guest_probe_test: could not apply the plugdev rules (group plugdev: '$plugdev'):"
  tail -n 20 udevadm-test.txt 2>/dev/null
  status=1
else
  echo "guest_probe_test: after the plugdev rules: $(ls -l "$node")"
  check plugdev-member 0 "$expected_root" "$setpriv" --reuid=nobody --regid=nogroup --groups="$plugdev" /tmp/iopelm-probe --read
  check plugdev-outsider 2 "$expected_user" "$setpriv" --reuid=nobody --regid=nogroup --clear-groups /tmp/iopelm-probe --read
fi

stop_device
if grep -q '^output' probe.record; then
  echo "guest_probe_test: the device received an output report:"
  grep '^output' probe.record
  status=1
fi
echo "guest_probe_test: what the virtual device recorded:"
sed 's/^/  /' probe.record

# Three devices at once: each listed with its own serial number and port, and --device takes
# the one a selector names, as init() would.
rm -f lab.record lab.ready
"$uhid_device" --count 3 --record lab.record --ready lab.ready --reports "$reports" &
device_pid=$!
tries=0
until [ -e lab.ready ] && [ "$(ls /dev/hidraw* 2>/dev/null | wc -l)" -eq 3 ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "guest_probe_test: the three devices' nodes did not appear"; stop_device; exit 1; }
  sleep 0.1
done
/tmp/iopelm-probe > probe-lab.txt
lab_status=$?
echo "guest_probe_test: three devices: exit $lab_status, listing:"
sed 's/^/  | /' probe-lab.txt
[ "$lab_status" -eq 0 ] || { echo "guest_probe_test: three devices: exit status $lab_status, expected 0"; status=1; }
for d in 0 1 2; do
  grep -qx "  serial: iopelm-vm-$d" probe-lab.txt || { echo "guest_probe_test: no interface with serial iopelm-vm-$d"; status=1; }
  grep -qx "  port: usb-iopelm-vm-$d/input0" probe-lab.txt ||
    { echo "guest_probe_test: no interface on port usb-iopelm-vm-$d/input0"; status=1; }
done
# choose SELECTOR LINE: the probe with --device SELECTOR must name the interface whose block has LINE.
choose() {
  want=$(awk -v line="$2" '/^interface [0-9]+:/ { n = $2; sub(":", "", n) } $0 == line { print n }' probe-lab.txt)
  /tmp/iopelm-probe --device "$1" > probe-lab-chosen.txt
  got_status=$?
  if [ -z "$want" ] || [ "$got_status" -ne 0 ] ||
     ! grep -qxF "result: found and opened, init() takes interface $want with -Diopelm.device=$1 (exit 0)" probe-lab-chosen.txt; then
    echo "guest_probe_test: --device $1 (exit $got_status) should take interface '$want':"
    sed 's/^/  | /' probe-lab-chosen.txt
    status=1
  fi
}
choose serial:iopelm-vm-2 "  serial: iopelm-vm-2"
choose serial:iopelm-vm-0 "  serial: iopelm-vm-0"
choose port:usb-iopelm-vm-1/input0 "  port: usb-iopelm-vm-1/input0"
/tmp/iopelm-probe --device serial:iopelm-vm-9 > probe-lab-none.txt
got_status=$?
if [ "$got_status" -ne 1 ] || ! grep -q "^result: found and opened, but none is serial:iopelm-vm-9, so init() takes none (exit 1)$" probe-lab-none.txt; then
  echo "guest_probe_test: --device serial:iopelm-vm-9 (exit $got_status) should take none:"
  sed 's/^/  | /' probe-lab-none.txt
  status=1
fi
stop_device
exit "$status"
