#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Boots the VM test's guest under QEMU and runs one command in it, as root, with the host's root
# read-only, the build tree read-only and WORK_DIR writable, all at their host paths.
#
#   run_vm.sh GUEST_DIR BUILD_DIR WORK_DIR TIMEOUT_SECONDS COMMAND [ARG...]
#
# GUEST_DIR holds vmlinux and initramfs.cpio from make_guest.sh, and for an ARM guest the files
# arch and root: that guest boots under its architecture's QEMU into that root instead of the
# host's, with the build tree and WORK_DIR still at their host paths. Exits with the command's
# exit code; 124 when the guest did not finish in time; 125 when the guest could not run it.
# IOPELM_VM_ACCEL=kvm tries KVM first and falls back to TCG where KVM cannot start; the default
# is TCG alone, since a KVM that starts can still hang on a stock kernel (as it does on some
# machines). The x86-64 and arm64 guests run every virtual CPU on one host thread: code that one
# CPU patches while another runs it (a kernel's text patching, a JIT's) is then seen whole, which
# multi-threaded TCG does not always do (a 6.12 oops at boot, a JVM crash in compiled code). The
# armhf guest does not come up within minutes that way, so it has a host thread per virtual CPU.
# IOPELM_VM_TCG_THREAD=single or multi chooses for every guest.
set -euo pipefail

fail() { echo "run_vm.sh: $*" >&2; exit 125; }

[ $# -ge 5 ] || fail "usage: run_vm.sh GUEST_DIR BUILD_DIR WORK_DIR TIMEOUT_SECONDS COMMAND [ARG...]"
guest_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work_dir=$3
timeout_seconds=$4
shift 4

arch=amd64
[ ! -e "$guest_dir/arch" ] || arch=$(cat "$guest_dir/arch")
root=/
root_kind=host
if [ -e "$guest_dir/root" ]; then
  root=$(cat "$guest_dir/root")
  root_kind=own
  [ -d "$root/usr" ] || fail "$root: the guest's root is missing: run make_guest.sh again"
fi
case "$arch" in
  amd64) qemu_name=qemu-system-x86_64 qemu_package=qemu-system-x86 machine=(-cpu max,-smap) console=ttyS0
         tcg_default=single ;;
  # A Cortex-A72, the core of the 64-bit boards the ARM library is for: with -cpu max the JVM takes
  # SVE, which boards lack, and now and then crashed in its own start-up under its emulation.
  arm64) qemu_name=qemu-system-aarch64 qemu_package=qemu-system-arm machine=(-M virt -cpu cortex-a72) console=ttyAMA0
         tcg_default=single ;;
  armhf) qemu_name=qemu-system-arm qemu_package=qemu-system-arm machine=(-M virt -cpu max) console=ttyAMA0
         tcg_default=multi ;;
  *) fail "$guest_dir/arch: unknown architecture '$arch'" ;;
esac
qemu=$(command -v "$qemu_name" || true)
[ -n "$qemu" ] || fail "$qemu_name not found: install $qemu_package (tools/install-deps.sh); the VM test cannot run"
for file in vmlinux initramfs.cpio; do
  [ -s "$guest_dir/$file" ] || fail "$guest_dir/$file missing: build the vm_guest target"
done
mkdir -p "$work_dir"
work_dir=$(realpath "$work_dir")
case "$work_dir" in
  "$build_dir"/*) ;;
  *) fail "the work folder must lie inside the build tree" ;;
esac
for path in "$build_dir" "$work_dir" "$root"; do
  case "$path" in
    *[[:space:]]*) fail "$path: the kernel command line cannot carry a path with spaces" ;;
    *,*) fail "$path: QEMU's -fsdev option cannot carry a path with a comma" ;;
  esac
done

# The command goes to the guest as a script in the work folder, each word quoted.
rm -f "$work_dir/exit-code"
{
  echo "cd $(printf '%q' "$work_dir") || exit 125"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} > "$work_dir/command"

tcg_thread=${IOPELM_VM_TCG_THREAD:-$tcg_default}
case "$tcg_thread" in
  multi|single) ;;
  *) fail "IOPELM_VM_TCG_THREAD must be multi or single" ;;
esac
case "${IOPELM_VM_ACCEL:-tcg}" in
  tcg) accel=(-accel "tcg,thread=$tcg_thread") ;;
  kvm) accel=(-accel kvm -accel "tcg,thread=$tcg_thread") ;;
  *) fail "IOPELM_VM_ACCEL must be tcg or kvm" ;;
esac

share() {  # id, host path, mount tag, extra fsdev options
  printf -- '-fsdev\0local,id=%s,path=%s,security_model=none,multidevs=remap%s\0-device\0virtio-9p-pci,fsdev=%s,mount_tag=%s\0' \
    "$1" "$2" "$4" "$1" "$3"
}
mapfile -d '' shares < <(share fsroot "$root" hostroot ,readonly=on; share fsbuild "$build_dir" build ,readonly=on;
                         share fswork "$work_dir" work "")

status=0
timeout --kill-after=10 "$timeout_seconds" "$qemu" \
  "${accel[@]}" "${machine[@]}" -smp 2 -m 1024 \
  -nodefaults -display none -serial stdio -no-reboot \
  -kernel "$guest_dir/vmlinux" -initrd "$guest_dir/initramfs.cpio" \
  -append "console=$console quiet loglevel=3 panic=-1 vmtest.build=$build_dir vmtest.work=$work_dir vmtest.root=$root_kind" \
  "${shares[@]}" < /dev/null || status=$?

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "run_vm.sh: the guest did not finish within $timeout_seconds s" >&2
  exit 124
fi
[ "$status" -eq 0 ] || fail "qemu exited with status $status"
[ -s "$work_dir/exit-code" ] || fail "the guest stopped without reporting an exit code"
exit_code=$(cat "$work_dir/exit-code")
case "$exit_code" in
  ''|*[!0-9]*) fail "the guest reported a malformed exit code: $exit_code" ;;
esac
exit "$exit_code"
