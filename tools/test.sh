#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test layer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test
jobs=$(nproc)

# The library, unit, JVM and end-to-end tests; the tests of dist/ and the user's project too, on
# what dist/ holds by then (on a fresh clone, this platform alone).
cmake --preset linux
cmake --build --preset linux -j"$jobs"
ctest --preset linux -j"$jobs"

# The unit and JVM tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset sanitize
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize -j"$jobs"

# The unit tests again under ThreadSanitizer, threads on every export at once among them.
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"

# Each fuzz target for a bounded time.
cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz -j"$jobs"
grep -h -e '^[0-9]*/[0-9]* Test:' -e 'stat::number_of_executed_units' build/fuzz/Testing/Temporary/LastTest.log || true

# The two Windows DLLs, cross-built: their export and import check, and the harness under Wine.
for preset in win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done

# The two ARM Linux libraries, cross-built: their export check, and the end-to-end test in a guest
# of each architecture.
for preset in linux-aarch64 linux-arm; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done

# dist/ from all five builds (tools/dist.sh), then the tests of what dist/ holds and a user's
# project compiled against its jars alone.
bash tools/dist.sh
ctest --preset linux -L "dist|user"
grep -h '^user project:' build/linux/Testing/Temporary/LastTest.log
