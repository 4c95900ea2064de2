#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The guest benchmarks, run by run_vm.sh from the work folder: virtual devices on uhid, then
# guest_bench with the library's stdout in /dev/null and its figures on stderr.
#
#   guest_bench.sh GUEST_BENCH UHID_DEVICE JAVA LIBRARY_DIR CLASSPATH
#
# JAVA, LIBRARY_DIR (the hidraw build) and CLASSPATH (the classes jar and GuestReadBench's) time
# Instrument.read() against readValues() in a JVM, with the measurement device alone.
#
# Seven devices of another product come first and the measurement device after them, so that it
# is the last hidraw node; without the seven it is the only one, and the seven made again take
# the lowest free node numbers, before it.
set -u
[ $# -eq 5 ] || { echo "usage: guest_bench.sh GUEST_BENCH UHID_DEVICE JAVA LIBRARY_DIR CLASSPATH" >&2; exit 2; }
bench=$1 uhid_device=$2 java=$3 library_dir=$4 classpath=$5

fail() { echo "guest_bench.sh: $*" >&2; exit 1; }

modprobe uhid || fail "modprobe uhid failed"
# Without udevd nothing loads the driver: loaded first, it binds each device as it is made.
modprobe hid-generic || fail "modprobe hid-generic failed"

nodes() { ls /sys/class/hidraw 2>/dev/null | wc -l; }

await_nodes() {  # count
  tries=0
  while [ "$(nodes)" -ne "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "expected $1 hidraw nodes, there are $(nodes)"
    sleep 0.1
  done
}

# Starts one uhid_device run in the background and leaves its pid in $plugged. Without a record
# the device answers without formatting and writing a line per transfer.
plug() {  # name product count
  rm -f "$1.ready"
  "$uhid_device" --ready "$1.ready" --product "$2" --count "$3" &
  plugged=$!
}

unplug() {  # pid
  kill "$1" && wait "$1" || fail "uhid_device $1 did not stop cleanly"
}

plug others 81B9 7
others=$plugged
await_nodes 7
plug device 81B8 1
device=$plugged
await_nodes 8

unplug "$others"
await_nodes 1
"$bench" transfers > /dev/null || fail "the transfer benchmark failed"
"$bench" init 1 > /dev/null || fail "the init benchmark with one device failed"
# readValues prints a line per call: once to /dev/null as by default, once not at all.
"$java" -XX:-UsePerfData -Djava.library.path="$library_dir" -cp "$classpath" \
  GuestReadBench "its line on /dev/null" > /dev/null || fail "the Instrument.read() benchmark failed"
"$java" -XX:-UsePerfData -Diopelm.output=none -Djava.library.path="$library_dir" -cp "$classpath" \
  GuestReadBench "-Diopelm.output=none" > /dev/null || fail "the Instrument.read() benchmark failed"

plug others 81B9 7
others=$plugged
await_nodes 8
"$bench" init 8 > /dev/null || fail "the init benchmark with eight devices failed"

# Writes can outrun the device's reading: uhid then drops the report and logs a line, which the
# writer pays for. The kernel's log keeps only its latest lines, so this is a lower bound.
dropped=$(dmesg | grep -c 'queue is full')
[ "$dropped" -eq 0 ] || echo "guest_bench.sh: uhid dropped at least $dropped events while timing" >&2
unplug "$others"
unplug "$device"
