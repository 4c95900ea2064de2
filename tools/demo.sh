#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demo against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset linux -DIOPELM_TESTS=OFF
cmake --build --preset linux -j"$(nproc)"
# The shipped Linux library (hidraw backend), in the folder Java native loaders look in.
mkdir -p dist/linux-x86-64
cp build/linux/lib/libiopelm.so dist/linux-x86-64/libiopelm.so
cmake --build --preset linux --target demo
