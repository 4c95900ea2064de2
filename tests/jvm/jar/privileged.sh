#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the given command when this machine lets a test mount a tmpfs and act as another user
# (root, with util-linux's setpriv); otherwise says why and exits 77, which CTest counts as skipped.
probe=$(mktemp -d) || exit 1
if ! why=$(mount -t tmpfs -o noexec,size=1m tmpfs "$probe" 2>&1); then
    rmdir "$probe"
    echo "SKIPPED: cannot mount a tmpfs here (needs root): $why"
    exit 77
fi
umount "$probe"
rmdir "$probe"
if ! why=$(setpriv --reuid=65534 --regid=65534 --clear-groups true 2>&1); then
    echo "SKIPPED: cannot run a process as another user here (setpriv): $why"
    exit 77
fi
exec "$@"
