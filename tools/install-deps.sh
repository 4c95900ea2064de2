#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages of one set. Quiet when all are there.
#
#   install-deps.sh build   what building the libraries, the jars and the demo needs
#   install-deps.sh test    the build set and what every test layer and benchmark needs (default)
set -euo pipefail

set_name=${1:-test}

build_packages=(
  cmake make g++ default-jdk-headless   # the library, the Java declaration, the demo
  strip-nondeterminism git              # the jars' entries in one order and time (the commit's)
  python3                               # the bills of materials (cmake/IopelmSbom.py)
  linux-libc-dev                        # the kernel's hidraw header, for the Linux library
  g++-mingw-w64-i686 g++-mingw-w64-x86-64                 # the two Windows DLLs
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf           # the two ARM Linux libraries
)
test_packages=(
  libgtest-dev junit5                   # unit and JVM tests
  python3-jsonschema                    # the bills of materials against the CycloneDX schema
  gnupg diffoscope-minimal              # the Maven Central bundle's signatures; where two builds differ
  maven libmaven-install-plugin-java libmaven-compiler-plugin-java libmaven-resources-plugin-java   # the POM, offline
  libsurefire-java   # the simulator under Maven Surefire, offline
  clang libclang-rt-14-dev valgrind     # fuzzing, sanitizers and memcheck
  clang-format clang-tidy               # the lint tests: the sources' form and clang-tidy's checks
  relacy-dev                            # the value store's model under the C++ memory model
  linux-image-amd64 qemu-system-x86 busybox-static kmod cpio xz-utils   # the VM end-to-end test
  mount udev                            # the probe's guest test: a tmpfs over the rules, udevadm test
  zstd                                  # the gadget layer: the 6.12 kernel image is zstd-packed
  libhidapi-dev                         # hidapi (hidraw), what the guest benchmarks compare against
  libfuse3-dev fuse3 pkg-config         # the loader's attack suite: a FUSE file system that lies
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64       # their objdump, for the export check
  wine wine64 wine32:i386                                 # the Windows tests
  binutils-aarch64-linux-gnu binutils-arm-linux-gnueabihf # their nm and objdump, for the export check
  qemu-system-arm mmdebstrap                              # the VM test in arm64 and armhf guests
)

case "$set_name" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "install-deps.sh: the set must be build or test, not '$set_name'" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package: its architecture must be known before apt-get update reads the lists.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
