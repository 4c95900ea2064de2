#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demo against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
cmake --preset linux -DIOPELM_TESTS=OFF
cmake --build --preset linux -j"$(nproc)"
# The Windows DLLs for 32-bit and 64-bit JVMs and the Linux libraries for 64-bit and 32-bit ARM
# JVMs, cross-built; each build's library and probe go stripped into its folder in dist/ (the one
# Java native loaders look in), their debug information into dist/debug/.
for preset in win32 win64 linux-aarch64 linux-arm; do
  cmake --preset "$preset" -DIOPELM_TESTS=OFF
  cmake --build --preset "$preset" -j"$(nproc)"
  cmake --build --preset "$preset" --target dist_platform
done
# The Linux library (hidraw backend) and probe the same way, then iopelm.jar with the library and
# probe of every platform folder, its Javadoc and sources, the POMs, and iopelm-sim.jar for users'
# tests.
cmake --build --preset linux --target dist
cmake --build --preset linux --target demo
