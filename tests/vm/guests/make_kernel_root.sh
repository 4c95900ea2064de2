#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Unpacks (once) a Debian kernel package that this machine does not run, for a guest of the VM
# test that boots it with the host's root: the kernel image and its modules, with the module
# index made, in a folder of its own. Prints the folder's path; a guest's modprobe takes it as
# `modprobe -d FOLDER`.
#
#   make_kernel_root.sh SERIES      (for example 6.12-amd64: package linux-image-6.12-amd64)
#
# The version is the one the meta-package depends on in this machine's apt sources (Debian 12
# has 6.12 in its security archive), so no point release is named here. The folder is cached
# like make_root.sh's roots, in $IOPELM_VM_CACHE (default /var/cache/iopelm-vm for root,
# ~/.cache/iopelm-vm for anyone else); earlier versions of the same series are removed when a
# newer one is unpacked. Without the package lists, the newest cached version is taken.
set -euo pipefail
export LC_ALL=C

fail() { echo "make_kernel_root.sh: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: make_kernel_root.sh SERIES"
series=$1
case "$series" in
  *[!A-Za-z0-9.+-]*|'') fail "$series: not a kernel series such as 6.12-amd64" ;;
esac
command -v dpkg-deb >/dev/null || fail "dpkg-deb not found"
command -v depmod >/dev/null || fail "depmod not found: install kmod (tools/install-deps.sh)"

. "$(dirname "$0")/vm_cache.sh"

# linux-image-6.12-amd64 depends on exactly one linux-image-6.12.N+deb12-amd64.
package=$(apt-cache depends "linux-image-$series" 2>/dev/null |
          sed -n "s/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p" | head -n 1 || true)
if [ -z "$package" ]; then
  newest=$(ls -d "$cache/kernel-linux-image-${series%%-*}."*"-${series#*-}" 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$newest" ] || fail "apt knows no package linux-image-$series (run apt-get update; Debian 12 has it in bookworm-security)"
  echo "make_kernel_root.sh: apt knows no linux-image-$series; taking the cached $newest" >&2
  echo "$newest"
  exit 0
fi
dir=$cache/kernel-$package
if [ ! -d "$dir" ]; then
  echo "make_kernel_root.sh: unpacking $package into $dir" >&2
  rm -rf "$dir.new" "$dir.deb"
  mkdir -p "$dir.deb"
  # apt's download runs as _apt where it can; a folder it may write spares a warning.
  chmod 777 "$dir.deb"
  (cd "$dir.deb" && apt-get download -q "$package" >&2) || fail "apt-get download $package failed"
  dpkg-deb -x "$dir.deb"/*.deb "$dir.new" || fail "dpkg-deb could not unpack $package"
  rm -rf "$dir.deb"
  found=""
  for modules in "$dir.new"/lib/modules/*; do
    [ -d "$modules/kernel" ] || continue
    depmod -b "$dir.new" "$(basename "$modules")" || fail "depmod failed in $dir.new"
    found=yes
  done
  [ -n "$found" ] || fail "$package left no modules in $dir.new/lib/modules"
  mv "$dir.new" "$dir"
  for old in "$cache/kernel-linux-image-"*; do
    [ "$old" = "$dir" ] && continue
    case "$old" in
      "$cache/kernel-linux-image-${series%%-*}."*"-${series#*-}") rm -rf "$old" ;;
    esac
  done
fi
echo "$dir"
