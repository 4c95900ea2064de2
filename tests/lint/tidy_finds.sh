#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# tests/lint/clang_tidy.sh with the project's .clang-tidy on a scratch tree with faults of the kinds
# the checks are there for: a use after move, a null dereference on one path, and a product widened
# after it may have overflowed, the last in a header. Each must be named, and the run must fail;
# the same fault in a file of the build tree (generated, not ours) must not be named.
#   tidy_finds.sh SOURCE WORK
set -uo pipefail
source=$1 work=$2
fail() { echo "tidy_finds: FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/device" "$work/build/device"
cp "$source/.clang-tidy" "$work/"
cat > "$work/device/widen.h" <<'CPP'
#include <cstddef>
inline std::size_t bytesOf(int reports, int length) { return reports * length; }
CPP
cat > "$work/device/faults.cpp" <<'CPP'
#include <string>
#include <utility>
#include "widen.h"

std::size_t moved() {
    std::string a = "x";
    std::string b = std::move(a);
    return a.size() + b.size() + bytesOf(2, 64);
}

int firstByte(const unsigned char* reports, bool connected) {
    const unsigned char* p = connected ? reports : nullptr;
    if (!connected) return p[0];
    return 0;
}
CPP
cat > "$work/build/device/generated.cpp" <<'CPP'
#include <string>
#include <utility>
std::size_t generated() {
    std::string a = "x";
    std::string b = std::move(a);
    return a.size() + b.size();
}
CPP
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
entries = [{"directory": work + "/build", "file": work + "/" + f,
            "command": "c++ -std=c++17 -I" + work + "/device -c " + work + "/" + f}
           for f in ("device/faults.cpp", "build/device/generated.cpp")]
json.dump(entries, open(work + "/build/compile_commands.json", "w"))
PY

out=$("$source/tests/lint/clang_tidy.sh" "$work" "$work/build" 2 2>&1)
status=$?
[ $status -eq 1 ] || fail "a tree with faults exits $status, not 1: $out"
grep -q 'device/faults.cpp:.*\[bugprone-use-after-move' <<< "$out" || fail "the use after move is not named: $out"
grep -q 'device/faults.cpp:.*\[clang-analyzer-core\.' <<< "$out" || fail "the null dereference is not named: $out"
grep -q 'device/widen.h:.*\[bugprone-implicit-widening-of-multiplication-result' <<< "$out" ||
  fail "the widened product in a header is not named: $out"
grep -q 'generated.cpp' <<< "$out" && fail "a file of the build tree is named: $out"
echo "tidy_finds: the three faults named, the build tree's file left out, exit 1"
