#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demo against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
cmake --preset linux -DIOPELM_TESTS=OFF
cmake --build --preset linux -j"$(nproc)"
# The shipped Linux library (hidraw backend), in the folder Java native loaders look in.
mkdir -p dist/linux-x86-64
cp build/linux/lib/libiopelm.so dist/linux-x86-64/libiopelm.so
cp build/linux/bin/iopelm-probe dist/linux-x86-64/iopelm-probe
# The Windows DLLs for 32-bit and 64-bit JVMs, cross-built, in the same loaders' folders.
for preset in win32 win64; do
  cmake --preset "$preset" -DIOPELM_TESTS=OFF
  cmake --build --preset "$preset" -j"$(nproc)"
done
mkdir -p dist/win32-x86 dist/win32-x86-64
cp build/win32/lib/iopelm.dll dist/win32-x86/iopelm.dll
cp build/win64/lib/iopelm.dll dist/win32-x86-64/iopelm.dll
cp build/win32/bin/iopelm-probe.exe dist/win32-x86/iopelm-probe.exe
cp build/win64/bin/iopelm-probe.exe dist/win32-x86-64/iopelm-probe.exe
# The Linux libraries for 64-bit and 32-bit ARM JVMs, cross-built, in the same loaders' folders.
for preset in linux-aarch64 linux-arm; do
  cmake --preset "$preset" -DIOPELM_TESTS=OFF
  cmake --build --preset "$preset" -j"$(nproc)"
done
mkdir -p dist/linux-aarch64 dist/linux-arm
cp build/linux-aarch64/lib/libiopelm.so dist/linux-aarch64/libiopelm.so
cp build/linux-arm/lib/libiopelm.so dist/linux-arm/libiopelm.so
cp build/linux-aarch64/bin/iopelm-probe dist/linux-aarch64/iopelm-probe
cp build/linux-arm/bin/iopelm-probe dist/linux-arm/iopelm-probe
# iopelm.jar with the library of every platform folder above, its Javadoc and sources, the POM,
# and iopelm-sim.jar for users' tests.
# The simulator builds of the other platforms beside this one's, for iopelm-sim.jar.
stage=build/linux/sim-stage
mkdir -p "$stage/win32-x86" "$stage/win32-x86-64" "$stage/linux-aarch64" "$stage/linux-arm"
cp build/win32/sim-lib/iopelm.dll "$stage/win32-x86/iopelm.dll"
cp build/win64/sim-lib/iopelm.dll "$stage/win32-x86-64/iopelm.dll"
cp build/linux-aarch64/sim-lib/libiopelm.so "$stage/linux-aarch64/libiopelm.so"
cp build/linux-arm/sim-lib/libiopelm.so "$stage/linux-arm/libiopelm.so"
cmake --build --preset linux --target dist
cmake --build --preset linux --target demo
