#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The guest benchmark's read figures over the gadget path, run by run_vm.sh from the work folder
# in the gadget layer's guest (Debian's 6.12 kernel): one gadget_device answering each GET_REPORT
# 1 ms after it came, as a real full-speed device takes about that long, then `guest_bench reads`
# with the library's stdout in /dev/null and its figures on stderr.
#
#   guest_bench_gadget.sh GUEST_BENCH GADGET_DEVICE MODULES_ROOT_FILE
set -u
[ $# -eq 3 ] || { echo "usage: guest_bench_gadget.sh GUEST_BENCH GADGET_DEVICE MODULES_ROOT_FILE" >&2; exit 2; }
bench=$1 gadget_device=$2 modules_root_file=$3

fail() { echo "guest_bench_gadget.sh: $*" >&2; exit 1; }

modules_root=$(cat "$modules_root_file") || fail "cannot read $modules_root_file"
for module in configfs libcomposite usb_f_hid usbhid hid-generic dummy_hcd; do
  modprobe -d "$modules_root" "$module" || fail "modprobe -d $modules_root $module failed"
done
mount -t configfs configfs /sys/kernel/config || fail "cannot mount configfs"

rm -f gadget.ready
"$gadget_device" --ready gadget.ready --delay-ms 1 &
device=$!
tries=0
until [ -e gadget.ready ] && [ -n "$(ls /sys/class/hidraw 2>/dev/null)" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "no hidraw node for the gadget"
  sleep 0.1
done
echo "read figures over usbhid and a USB gadget answering after 1 ms ($(uname -r)):" >&2
"$bench" reads > /dev/null || fail "the read benchmark failed"
kill "$device" && wait "$device" || fail "gadget_device did not stop cleanly"
