#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy (.clang-tidy) over the project's own sources in a build's compile_commands.json,
# their headers included, in parallel; names each finding and fails on any.
#   clang_tidy.sh SOURCE BUILD [JOBS]
set -euo pipefail
source=$1 build=$2 jobs=${3:-4}
fail() { echo "clang_tidy: FAIL: $*"; exit 1; }

database=$build/compile_commands.json
[ -f "$database" ] || fail "no $database (the build exports it: CMAKE_EXPORT_COMPILE_COMMANDS)"
command -v run-clang-tidy >/dev/null || fail "run-clang-tidy not found (tools/install-deps.sh test)"

# The project's folders under the source root; the build tree's generated files are not ours.
own="^$(printf '%s' "$source" | sed 's/[][\.*^$+?(){}|]/\\&/g')/(bench|device|native|platform|probe|tests)/"
count=$(python3 - "$database" "$own" <<'PY'
import json, re, sys
print(len({e["file"] for e in json.load(open(sys.argv[1])) if re.match(sys.argv[2], e["file"])}))
PY
)
[ "$count" -gt 0 ] || fail "no file of the project in $database"

log=$build/clang-tidy.log
status=0
run-clang-tidy -quiet -p "$build" -j "$jobs" -header-filter "$own" "$own" > "$log" 2>&1 || status=$?
# Only the findings and the compiler's errors: run-clang-tidy also echoes each command.
findings=$(sed -r 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
if [ $status -ne 0 ] || [ -n "$findings" ]; then
  echo "$findings"
  echo "clang_tidy: $(grep -c . <<< "$findings") findings in $count files (the whole output: $log)"
  exit 1
fi
echo "clang_tidy: $count files, no findings"
