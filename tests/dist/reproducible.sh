#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# dist/ built a second time, from a copy of the source tree in another folder, later, and compared
# byte for byte with the first: every file of each tree must be in the other and the same. The
# second build is whole: every shipped preset (its -lib variant: the tests do not change what
# ships) configured, built and installed, then the jars, POMs and what else the target dist makes.
# The first file that differs is named and diffoscope says where.
#   reproducible.sh SOURCE DIST WORK SOURCE_DATE_EPOCH
set -euo pipefail
source=$1 dist=$2 work=$3 epoch=$4
rm -rf "$work"
# Another depth and name than the first checkout's, so that any path left in a file shows.
copy=$work/elsewhere/iopelm-second-checkout
mkdir -p "$copy"
fail() { echo "FAIL: $*"; exit 1; }

start=$(date +%s)
# The files of the tree as they are now, tracked or new, without what the builds made.
(cd "$source" && git ls-files -z --cached --others --exclude-standard | grep -zv '^\(build\|dist\)/' |
  xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$copy"
export SOURCE_DATE_EPOCH=$epoch
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in linux win32 win64 linux-aarch64 linux-arm; do
  (cd "$copy" && cmake --preset "$preset-lib") > "$work/configure-$preset.log" 2>&1 ||
    { cat "$work/configure-$preset.log"; fail "configure $preset-lib"; }
  cmake --build "$copy/build/$preset-lib" > "$work/build-$preset.log" 2>&1 ||
    { tail -50 "$work/build-$preset.log"; fail "build $preset-lib"; }
  cmake --install "$copy/build/$preset-lib" > "$work/install-$preset.log" 2>&1 ||
    { cat "$work/install-$preset.log"; fail "install $preset-lib"; }
done
cmake --build "$copy/build/linux-lib" --target dist > "$work/dist.log" 2>&1 ||
  { cat "$work/dist.log"; fail "dist"; }
second=$copy/dist

# Not the Maven Central bundle that tools/release.sh signs after the tests: signatures carry the
# time they were made.
listing() { (cd "$1" && find . -type f ! -path './central/*' ! -name '*-central.zip' | LC_ALL=C sort); }
listing "$dist" > "$work/first.list"
listing "$second" > "$work/second.list"
diff "$work/first.list" "$work/second.list" > "$work/lists.diff" ||
  { cat "$work/lists.diff"; fail "the two dist/ trees do not hold the same files (< first, > second)"; }
count=0
while IFS= read -r file; do
  if ! cmp -s "$dist/$file" "$second/$file"; then
    echo "FAIL: ${file#./} differs between the two builds:"
    command -v diffoscope >/dev/null && diffoscope --text - --max-report-size 20000 "$dist/$file" "$second/$file" | head -60
    exit 1
  fi
  count=$((count + 1))
done < "$work/first.list"
[ "$count" -gt 0 ] || fail "dist/ is empty"
echo "reproducible: all $count files of dist/ the same bytes from a second build in $copy ($(($(date +%s) - start)) s)"
