#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds what the VM test boots, from Debian's own packages: the uncompressed kernel (booting the
# ELF is about twice as fast under TCG as the bzImage) and a tiny initramfs whose /init mounts the
# host's root over virtio-9p. Debian's own initrd cannot mount a 9p root, hence our own.
#
#   make_guest.sh OUT_DIR INIT_SCRIPT [DEBIAN_ARCH | --kernel=SERIES]
#
# Writes OUT_DIR/vmlinux, OUT_DIR/initramfs.cpio and OUT_DIR/kernel-version. With DEBIAN_ARCH
# (arm64, armhf) the kernel, modules and busybox come from a root of that architecture
# (make_root.sh), which the guest then boots into instead of the host's root; OUT_DIR/arch and
# OUT_DIR/root tell run_vm.sh so. With --kernel=SERIES (6.12-amd64) the kernel and modules come
# from that Debian kernel package, unpacked by make_kernel_root.sh, and the guest keeps the
# host's root; OUT_DIR/modules-root names the unpacked folder, for the guest's `modprobe -d`.
set -euo pipefail
export LC_ALL=C

fail() { echo "make_guest.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || [ $# -eq 3 ] || fail "usage: make_guest.sh OUT_DIR INIT_SCRIPT [DEBIAN_ARCH | --kernel=SERIES]"
out_dir=$1
init_script=$2
arch=${3:-}
guest_root=""
kernel_root=""
modprobe_root=()
case "$arch" in
  --kernel=*)
    kernel_root=$(bash "$(dirname "$0")/make_kernel_root.sh" "${arch#--kernel=}") || fail "no kernel ${arch#--kernel=}"
    modprobe_root=(-d "$kernel_root")
    arch=""
    ;;
  ?*)
    guest_root=$(bash "$(dirname "$0")/make_root.sh" "$arch") || fail "no $arch root"
    kernel_root=$guest_root
    modprobe_root=(-d "$guest_root")
    ;;
esac

# The newest kernel that has both its image and its modules (package linux-image-amd64).
version=""
for image in "$kernel_root"/boot/vmlinuz-*; do
  [ -e "$image" ] || continue
  candidate=${image#"$kernel_root"/boot/vmlinuz-}
  [ -d "$kernel_root/lib/modules/$candidate" ] || continue
  if [ -z "$version" ] || [ "$(printf '%s\n%s\n' "$version" "$candidate" | sort -V | tail -n1)" = "$candidate" ]; then
    version=$candidate
  fi
done
[ -n "$version" ] || fail "no kernel with modules under /boot and /lib/modules: install linux-image-amd64 (tools/install-deps.sh)"
command -v modprobe >/dev/null || fail "modprobe not found: install kmod"
command -v cpio >/dev/null || fail "cpio not found: install cpio"
command -v xz >/dev/null || fail "xz not found: install xz-utils"
busybox=$guest_root/bin/busybox
[ -x "$busybox" ] || fail "$busybox not found: install busybox-static"
# The init runs before any library is reachable, so busybox must be the static build.
if LC_ALL=C readelf -l "$busybox" 2>/dev/null | grep -q 'Requesting program interpreter'; then
  fail "$busybox is dynamically linked: install busybox-static"
fi

mkdir -p "$out_dir"
work=$(mktemp -d "$out_dir/.guest.XXXXXX")
trap 'rm -rf "$work"' EXIT

image=$kernel_root/boot/vmlinuz-$version
found=""
if [ -n "$arch" ]; then
  # arm64's vmlinuz is the raw Image and armhf's a zImage: QEMU boots either as it is.
  cp "$image" "$work/vmlinux"
  found=yes
fi
# x86's vmlinuz is a bzImage wrapping a compressed stream that holds the ELF (xz for Debian 12's
# own kernel, zstd for 6.12's); try each header of either in turn.
elf_inside() {  # header pattern, command that unpacks a stream
  local magic=$1 offset
  shift
  command -v "$1" >/dev/null || return 1
  for offset in $(grep -aboP "$magic" "$image" | cut -d: -f1); do
    tail -c +"$((offset + 1))" "$image" | "$@" > "$work/vmlinux" 2>/dev/null || true
    [ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' \n')" = "7f454c46" ] && return 0
  done
  return 1
}
[ -n "$found" ] || ! elf_inside '\xFD7zXZ\x00' xz -dcq || found=yes
[ -n "$found" ] || ! elf_inside '\x28\xB5\x2F\xFD' zstd -dcq || found=yes
[ -n "$found" ] || fail "no xz- or zstd-compressed ELF kernel found inside $image (zstd needs zstd installed)"

# The modules, each after what it needs, in the order modprobe would load them.
root="$work/root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev" "$root/newroot"
cp "$busybox" "$root/bin/busybox"
cp "$init_script" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox"
: > "$root/lib/modules/load-order"
modules=(virtio_pci 9pnet_virtio 9p uhid hid-generic)
# A root of its own is read-only too: the guest lays a tmpfs over it to make its mount points.
[ -z "$arch" ] || modules+=(overlay)
for module in "${modules[@]}"; do
  modprobe "${modprobe_root[@]}" -S "$version" --show-depends "$module" | while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    name=$(basename "$path")
    # busybox's insmod takes the plain object: compressed modules are unpacked here.
    case "$name" in
      *.ko) unpack=(cat) ;;
      *.ko.xz) unpack=(xz -dc) name=${name%.xz} ;;
      *.ko.zst) unpack=(zstd -qdc) name=${name%.zst} ;;
      *) fail "$path: a module of a kind this initramfs cannot unpack" ;;
    esac
    grep -qx "$name" "$root/lib/modules/load-order" && continue
    "${unpack[@]}" "$path" > "$root/lib/modules/$name" || fail "cannot unpack $path"
    echo "$name" >> "$root/lib/modules/load-order"
  done
done
for needed in 9p.ko 9pnet_virtio.ko virtio_pci.ko uhid.ko hid-generic.ko; do
  grep -qx "$needed" "$root/lib/modules/load-order" ||
    modprobe "${modprobe_root[@]}" -S "$version" --show-depends "${needed%.ko}" 2>/dev/null | grep -q '^builtin ' ||
    fail "modprobe gave no $needed for $version"
done

(cd "$root" && find . -mindepth 1 | sort | cpio --quiet -o -H newc -R 0:0) > "$work/initramfs.cpio"

mv "$work/vmlinux" "$out_dir/vmlinux"
mv "$work/initramfs.cpio" "$out_dir/initramfs.cpio"
echo "$version" > "$out_dir/kernel-version"
rm -f "$out_dir/arch" "$out_dir/root" "$out_dir/modules-root"
[ -z "$kernel_root" ] || [ -n "$arch" ] || echo "$kernel_root" > "$out_dir/modules-root"
if [ -n "$arch" ]; then
  echo "$arch" > "$out_dir/arch"
  echo "$guest_root" > "$out_dir/root"
fi
