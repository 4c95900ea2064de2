#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes (once) the root that an ARM guest of the VM test boots into: Debian's kernel, a JRE,
# static busybox and kmod of that architecture, and the accounts and getent that the probe's
# test runs as and looks up, unpacked by mmdebstrap without running anything of the target, so
# no emulation is needed on this machine. Prints the root's path.
#
#   make_root.sh DEBIAN_ARCH      (arm64 or armhf)
#
# The root is cached outside the source tree, in $IOPELM_VM_CACHE (default /var/cache/iopelm-vm
# for root, ~/.cache/iopelm-vm for anyone else), one folder per release, architecture and
# package list; a missing one is made again (about 300 MB from the package registry). Delete
# the folder to take newer packages.
set -euo pipefail
export LC_ALL=C

fail() { echo "make_root.sh: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: make_root.sh DEBIAN_ARCH"
arch=$1
case "$arch" in
  arm64) kernel=linux-image-arm64 ;;
  armhf) kernel=linux-image-armmp ;;
  *) fail "$arch: the guest roots are arm64 and armhf" ;;
esac
command -v mmdebstrap >/dev/null || fail "mmdebstrap not found: install mmdebstrap (tools/install-deps.sh)"
command -v depmod >/dev/null || fail "depmod not found: install kmod (tools/install-deps.sh)"

# The same release and package sources as this machine's, so the same registry is used.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "/etc/os-release names no release (VERSION_CODENAME)"
sources=()
[ -n "$(grep -s '^deb' /etc/apt/sources.list)" ] && sources+=(/etc/apt/sources.list)
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$file" ] && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || fail "no apt sources under /etc/apt"

packages="$kernel,default-jre-headless,busybox-static,kmod,base-passwd,libc-bin"
. "$(dirname "$0")/vm_cache.sh"
key=$(printf '%s %s %s\n' "$codename" "$arch" "$packages" | sha256sum | cut -c1-12)
root=$cache/$codename-$arch-$key
if [ ! -d "$root" ]; then
  echo "make_root.sh: making $root ($packages)" >&2
  rm -rf "$root.new"
  mmdebstrap --quiet --variant=extract --architectures="$arch" --include="$packages" \
    "$codename" "$root.new" "${sources[@]}" >&2 || fail "mmdebstrap failed for $arch"
  # The extract variant runs no maintainer script, so the module index is made here.
  found=""
  for modules in "$root.new"/lib/modules/*; do
    [ -d "$modules/kernel" ] || continue
    depmod -b "$root.new" "$(basename "$modules")" || fail "depmod failed in $root.new"
    found=yes
  done
  [ -n "$found" ] || fail "$kernel left no modules in $root.new/lib/modules"
  # Nor does it write the system's accounts (nobody, group plugdev): base-passwd's own copies.
  for table in passwd group; do
    [ -e "$root.new/etc/$table" ] || cp "$root.new/usr/share/base-passwd/$table.master" "$root.new/etc/$table" ||
      fail "base-passwd left no $table.master in $root.new"
  done
  mv "$root.new" "$root"
fi
echo "$root"
