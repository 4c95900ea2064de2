#!/usr/bin/env bash
# Fills dist/ from the builds of every preset, once they are built: each cross build's library
# and probe stripped into its platform folder (their debug information into dist/debug/), the
# cross builds' simulators beside the linux build's for iopelm-sim.jar, then the linux build's
# own files and the jars with every platform folder, their Javadoc and sources, and the POMs.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in win32 win64 linux-aarch64 linux-arm; do
  cmake --build --preset "$preset" --target dist_platform
done
stage=build/linux/sim-stage
mkdir -p "$stage/win32-x86" "$stage/win32-x86-64" "$stage/linux-aarch64" "$stage/linux-arm"
cp build/win32/sim-lib/iopelm.dll "$stage/win32-x86/iopelm.dll"
cp build/win64/sim-lib/iopelm.dll "$stage/win32-x86-64/iopelm.dll"
cp build/linux-aarch64/sim-lib/libiopelm.so "$stage/linux-aarch64/libiopelm.so"
cp build/linux-arm/sim-lib/libiopelm.so "$stage/linux-arm/libiopelm.so"
cmake --build --preset linux --target dist
