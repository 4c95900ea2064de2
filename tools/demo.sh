#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demo against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
cmake --preset linux -DIOPELM_TESTS=OFF
cmake --build --preset linux -j"$(nproc)"
# The Windows DLLs for 32-bit and 64-bit JVMs and the Linux libraries for 64-bit and 32-bit ARM
# JVMs, cross-built; then dist/ from all five builds.
for preset in win32 win64 linux-aarch64 linux-arm; do
  cmake --preset "$preset" -DIOPELM_TESTS=OFF
  cmake --build --preset "$preset" -j"$(nproc)"
done
bash tools/dist.sh
cmake --build --preset linux --target demo
