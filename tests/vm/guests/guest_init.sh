#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# /init of the VM test's initramfs. Mounts the host's root read-only over virtio-9p, the build
# tree (read-only) and the test's work folder (writable) at their host paths, runs the test
# command the host left in the work folder, reports its exit code and powers off.
#
# Kernel command line: vmtest.build=PATH vmtest.work=PATH (paths without spaces), and
# vmtest.root=own when the root share is a root of the guest's own architecture (make_root.sh)
# rather than the host's.
/bin/busybox mkdir -p /dev /proc /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
# The initramfs has no /dev/console node, so the kernel gave us no standard streams.
exec </dev/console >/dev/console 2>&1
export PATH=/bin
/bin/busybox --install -s /bin

# Everything after this reports through one function, so the host sees one kind of failure.
report() {
  echo "vmtest: exit code $1"
  [ -n "$work" ] && [ -d "/newroot$work" ] && echo "$1" > "/newroot$work/exit-code"
  sync
  poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
build=""
work=""
root_kind=host
for word in $(cat /proc/cmdline); do
  case "$word" in
    vmtest.build=*) build=${word#vmtest.build=} ;;
    vmtest.work=*) work=${word#vmtest.work=} ;;
    vmtest.root=*) root_kind=${word#vmtest.root=} ;;
  esac
done
if [ -z "$build" ] || [ -z "$work" ]; then
  echo "vmtest: vmtest.build= and vmtest.work= must be on the kernel command line"
  report 125
fi

while read -r module; do
  insmod "/lib/modules/$module" || { echo "vmtest: insmod $module failed"; report 125; }
done < /lib/modules/load-order

nine_p="trans=virtio,version=9p2000.L,msize=512000"
if [ "$root_kind" = own ]; then
  # That root lacks the mount points of the host's paths, and the symlinks of busybox's
  # commands (nothing of it was installed, only unpacked): a tmpfs over it takes both.
  mkdir -p /lower /upper
  mount -t 9p -o "$nine_p,ro,cache=loose" hostroot /lower || { echo "vmtest: cannot mount the guest root"; report 125; }
  mount -t tmpfs -o mode=0755 tmpfs /upper && mkdir /upper/data /upper/work &&
    mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work overlay /newroot ||
    { echo "vmtest: cannot lay a tmpfs over the guest root"; report 125; }
  mkdir -p /newroot/proc /newroot/sys /newroot/dev /newroot/tmp /newroot/run /newroot/root
  chroot /newroot /bin/busybox --install -s /bin
else
  mount -t 9p -o "$nine_p,ro,cache=loose" hostroot /newroot || { echo "vmtest: cannot mount the host root"; report 125; }
fi
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
for dir in /tmp /run /root; do
  mount -t tmpfs -o mode=0755 tmpfs "/newroot$dir"
done
chmod 1777 /newroot/tmp
# The build tree and the work folder are shares of their own, so that they are seen at their
# host paths even where the tmpfs mounts above would hide them.
mkdir -p "/newroot$build" 2>/dev/null
mount -t 9p -o "$nine_p,ro" build "/newroot$build" || { echo "vmtest: cannot mount the build tree"; report 125; }
mkdir -p "/newroot$work" 2>/dev/null
mount -t 9p -o "$nine_p,rw,cache=none" work "/newroot$work" || { echo "vmtest: cannot mount the work folder"; report 125; }

HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  chroot /newroot /bin/sh "$work/command"
report $?
