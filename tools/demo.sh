#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build needs, builds the five shipped libraries without their tests, installs
# them into dist/ and packs the jars there, then runs the demo against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in linux win32 win64 linux-aarch64 linux-arm; do
  cmake --workflow --preset "$preset-lib"
  cmake --install "build/$preset-lib"
done
cmake --build --preset linux-lib --target dist
cmake --build --preset linux-lib --target demo
