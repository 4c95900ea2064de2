#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need. Quiet when all are there.
set -euo pipefail

packages=(
  cmake make g++ default-jdk-headless   # the library, the Java declaration, the demo
  libgtest-dev junit5                   # unit and JVM tests
  clang libclang-rt-14-dev valgrind     # fuzzing, sanitizers and memcheck
  linux-image-amd64 qemu-system-x86 busybox-static kmod cpio xz-utils   # the VM end-to-end test
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
