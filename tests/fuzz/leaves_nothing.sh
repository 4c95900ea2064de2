#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A fuzz run that ends as a finding does (libFuzzer's exit past the target's clean-up, here on a
# memory limit every run exceeds) leaves its temporary files when run bare, and none through
# run_fuzz.sh.
#   leaves_nothing.sh RUN_FUZZ_SH WORK TARGET
runner=$1 work=$2 target=$3
fail() { echo "leaves_nothing: FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work/bare" || exit 1
TMPDIR=$work/bare "$target" -rss_limit_mb=1 -max_total_time=30 "-artifact_prefix=$work/bare/" > "$work/bare.log" 2>&1 &&
    fail "the bare run ended without a finding"
grep -q 'out-of-memory' "$work/bare.log" || { cat "$work/bare.log"; fail "the bare run ended for another reason"; }
left=$(find "$work/bare" -mindepth 1 -maxdepth 1 -name 'iopelm-fuzz-*')
[ -n "$left" ] || fail "the bare run left nothing: this test no longer shows what run_fuzz.sh is for"
echo "leaves_nothing: bare, the run left $left"

"$runner" "$work/wrapped" "$target" -rss_limit_mb=1 -max_total_time=30 "-artifact_prefix=$work/wrapped/" \
    > "$work/wrapped.log" 2>&1 && fail "the wrapped run ended without a finding"
grep -q 'out-of-memory' "$work/wrapped.log" || { cat "$work/wrapped.log"; fail "the wrapped run ended for another reason"; }
[ ! -e "$work/wrapped" ] || fail "run_fuzz.sh left $(find "$work/wrapped")"
echo "leaves_nothing: through run_fuzz.sh, nothing left"
rm -rf "$work"
