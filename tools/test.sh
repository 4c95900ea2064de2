#!/usr/bin/env bash
# Installs what the tests need, builds and tests every preset, installs the shipped builds into
# dist/, then tests what dist/ holds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# Each preset configured, built and tested (CMakePresets.json): the library with its unit, JVM and
# end-to-end tests; the same under the sanitizers; the fuzz targets for a bounded time; the two
# Windows DLLs under Wine; the two ARM libraries in guests of their architecture.
for preset in linux sanitize tsan fuzz win32 win64 linux-aarch64 linux-arm; do
  cmake --workflow --preset "$preset"
done
grep -h -e '^[0-9]*/[0-9]* Test:' -e 'stat::number_of_executed_units' build/fuzz/Testing/Temporary/LastTest.log || true

# dist/: the shipped builds installed, then the jars packed from them and what dist/ holds tested,
# a user's project compiled against its jars alone among them.
for preset in linux win32 win64 linux-aarch64 linux-arm; do
  cmake --install "build/$preset"
done
ctest --preset dist
grep -h '^user project:' build/linux/Testing/Temporary/LastTest.log
