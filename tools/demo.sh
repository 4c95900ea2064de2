#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demo against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset linux -DIOPELM_TESTS=OFF
cmake --build --preset linux -j"$(nproc)"
cmake --build --preset linux --target demo
