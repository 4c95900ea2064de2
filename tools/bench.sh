#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and its benchmarks with the shipped flags and prints one line per figure:
# first on this machine, then in the VM test's guest against its virtual device.
# IOPELM_BENCH_BUILD_DIR=DIR builds in DIR instead of the linux preset's tree, with its flags.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test
if [ -n "${IOPELM_BENCH_BUILD_DIR:-}" ]; then
  cmake -S . -B "$IOPELM_BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOPELM_TESTS=ON
  build=(cmake --build "$IOPELM_BENCH_BUILD_DIR")
else
  cmake --preset linux
  build=(cmake --build --preset linux)
fi
echo "bench.sh: what each figure compares and why its goal is what it is: bench/README.md" >&2
"${build[@]}" --target bench
"${build[@]}" --target bench_guest
