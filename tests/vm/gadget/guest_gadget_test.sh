#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The gadget layer inside its guest (Debian's 6.12 kernel, the host's root), run from the work
# folder: loads dummy_hcd (two controllers), the gadget modules and usbhid from the unpacked
# kernel package, then runs guest_test.sh's scenarios with gadget_device, GadgetFaults, and the
# probe, each compared with what it must print.
#
#   guest_gadget_test.sh MODULES_ROOT_FILE JAVA LIBRARY_DIR CLASSPATH GADGET_DEVICE EXPECTED_STDOUT
#                        EXPECTED_FAULTS PROBE PROBE_REPORTS PROBE_EXPECTED
set -u
[ $# -eq 10 ] || { echo "usage: guest_gadget_test.sh MODULES_ROOT_FILE JAVA LIBRARY_DIR CLASSPATH GADGET_DEVICE" \
  "EXPECTED_STDOUT EXPECTED_FAULTS PROBE PROBE_REPORTS PROBE_EXPECTED" >&2; exit 2; }
modules_root_file=$1 java=$2 library_dir=$3 classpath=$4 gadget_device=$5 expected=$6 expected_faults=$7
probe=$8 probe_reports=$9 probe_expected=${10}
here=$(dirname "$0")

fail() { echo "guest_gadget_test: $*" >&2; exit 1; }

# The host's /lib/modules has no modules of this kernel: they come from the unpacked package.
modules_root=$(cat "$modules_root_file") || fail "cannot read $modules_root_file"
for module in configfs libcomposite usb_f_hid usbhid hid-generic; do
  modprobe -d "$modules_root" "$module" || fail "modprobe -d $modules_root $module failed"
done
modprobe -d "$modules_root" dummy_hcd num=2 || fail "modprobe dummy_hcd num=2 failed"
mount -t configfs configfs /sys/kernel/config || fail "cannot mount configfs"
echo "guest_gadget_test: $(uname -r), device controllers: $(ls /sys/class/udc | tr '\n' ' ')"

status=0
started=$(date +%s)
# took WHAT: how long since the last call, on the log
took() {
  now=$(date +%s)
  echo "guest_gadget_test: $1 took $((now - started)) s"
  started=$now
}

/bin/sh "$here/guest_test.sh" "$java" "$library_dir" "$classpath" "$gadget_device" "$expected" gadget || status=1
took "the end-to-end scenarios and the threads mix"

rm -f faults-stdout.txt faults-stdout-compared.txt ./faults*.record ./faults*.ready ./faults*.control
"$java" -Xcheck:jni -XX:-UsePerfData -Djava.library.path="$library_dir" -cp "$classpath" \
  GadgetFaults "$gadget_device" "$PWD" > faults-stdout.txt || status=1
echo "guest_gadget_test: what the library printed in the faults:"
sed 's/^/  | /' faults-stdout.txt
# Of a read cut off by the unplugging, the last error depends on how far the disconnection got:
# EPROTO (the transfer cut off), ENODEV (the device gone) or ESHUTDOWN (its controller stopped).
# It is the first read failure of the faults with one of these codes (the short answers' EPROTO
# comes later).
sed -E '0,/^(read \(0 of 64\)\. Fails, last err=)(71|19|108)$/s//\1UNPLUGGED/' faults-stdout.txt \
  > faults-stdout-compared.txt
if cmp -s "$expected_faults" faults-stdout-compared.txt; then
  echo "guest_gadget_test: the library's stdout in the faults is as expected"
else
  echo "guest_gadget_test: the library's stdout in the faults differs (- expected, + printed):"
  diff -u "$expected_faults" faults-stdout-compared.txt | tail -n +3
  status=1
fi
took "the faults"

# The probe as root against one gadget: the same listing as against the uhid device.
rm -f probe.record probe.ready probe.txt
"$gadget_device" --record probe.record --ready probe.ready --reports "$probe_reports" &
device_pid=$!
node=""
tries=0
while [ -z "$node" ] && [ "$tries" -lt 100 ]; do
  [ -e probe.ready ] && for candidate in /dev/hidraw*; do [ -c "$candidate" ] && node=$candidate; done
  [ -n "$node" ] || { sleep 0.1; tries=$((tries + 1)); }
done
if [ -z "$node" ]; then
  echo "guest_gadget_test: no hidraw node appeared for the probe's device"
  status=1
else
  "$probe" --read > probe.raw
  probe_status=$?
  # usbhid's phys text for the gadget (usb-dummy_hcd.N-PORT/input0) stands as PORT, as the uhid
  # device's own does in the uhid guest.
  sed -e "s|$node|NODE|g" -e 's|^  port: usb-dummy_hcd\.[0-9]*-[0-9.]*/input0$|  port: PORT|' probe.raw > probe.txt
  echo "guest_gadget_test: probe: exit $probe_status, listing:"
  sed 's/^/  | /' probe.raw
  [ "$probe_status" -eq 0 ] || { echo "guest_gadget_test: probe exit status $probe_status, expected 0"; status=1; }
  if ! cmp -s "$probe_expected" probe.txt; then
    echo "guest_gadget_test: the probe's listing differs (- expected, + printed):"
    diff -u "$probe_expected" probe.txt | tail -n +3
    status=1
  fi
fi
kill -TERM "$device_pid" 2>/dev/null
wait "$device_pid"
if grep -q '^output' probe.record; then
  echo "guest_gadget_test: the probe's device received an output report"
  status=1
fi
grep -qx 'get 0 10' probe.record && grep -qx 'get 0 12' probe.record ||
  { echo "guest_gadget_test: the probe's reads did not reach the device as GET_REPORT"; status=1; }
took "the probe"

if [ "$status" -ne 0 ]; then
  echo "guest_gadget_test: kernel messages:"
  dmesg | tail -n 30
fi
exit "$status"
