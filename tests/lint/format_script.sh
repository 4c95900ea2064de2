#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# tools/format.sh on a scratch tree outside git (its find fallback): --check must name the file
# without the licence line, the misformatted one and no other, and fail; the rewrite must put the
# line after a #! line and at the top otherwise, keep the file's mode, leave vendored files and
# files of other kinds alone, and leave a tree that --check passes. Then on a git checkout of its
# own (WORK-git), where the checks take the tracked files: with nothing tracked each check fails,
# saying why; the clean tree passes each, an untracked file out of form notwithstanding; and a
# tracked misformatted file and a tracked file without its licence line, each alone, fail the
# checks that cover them, named, and pass the other.
#   format_script.sh SOURCE WORK
set -uo pipefail
source=$1 work=$2
fail() { echo "format_script: FAIL: $*"; exit 1; }
spdx='SPDX-License-Identifier: Apache-2.0'

rm -rf "$work" "$work-git"
mkdir -p "$work/tools" "$work/src" "$work/cmake/windows-jni" "$work/build"
cp "$source/tools/format.sh" "$work/tools/"
cp "$source/.clang-format" "$work/"
printf '#!/bin/sh\necho hi\n' > "$work/src/run.sh"
chmod 0750 "$work/src/run.sh"
printf 'int f( int x ){return x;}\n' > "$work/src/bad.cpp"
printf '// %s\nint g(int x) { return x; }\n' "$spdx" > "$work/src/good.cpp"
printf 'class A {}\n' > "$work/src/A.java"
printf 'project(x)\n' > "$work/src/CMakeLists.txt"
printf 'int  vendored( ) ;\n' > "$work/cmake/windows-jni/jni_md.h"
printf 'notes\n' > "$work/src/notes.md"
printf 'int  built( ) ;\n' > "$work/build/generated.h"
cp "$work/src/bad.cpp" "$work/bad.orig"

out=$("$work/tools/format.sh" --check 2>&1)
status=$?
[ $status -eq 1 ] || fail "--check on a tree out of form exits $status, not 1: $out"
for named in "src/run.sh" "src/bad.cpp" "src/A.java" "src/CMakeLists.txt"; do
  grep -q "$named" <<< "$out" || fail "--check does not name $named: $out"
done
grep -q "'// $spdx' line at the top: src/A.java" <<< "$out" || fail "--check does not say which line A.java lacks: $out"
for unnamed in good.cpp jni_md.h notes.md generated.h; do
  grep -q "$unnamed" <<< "$out" && fail "--check names $unnamed: $out"
done
out=$("$work/tools/format.sh" --check-format 2>&1) && fail "--check-format passes a misformatted file"
grep -q 'A.java' <<< "$out" && fail "--check-format names a licence finding: $out"

"$work/tools/format.sh" > /dev/null || fail "the rewrite fails"
[ "$(sed -n 1p "$work/src/run.sh")" = '#!/bin/sh' ] || fail "the #! line no longer comes first"
[ "$(sed -n 2p "$work/src/run.sh")" = "# $spdx" ] || fail "run.sh: no licence line after the #! line"
[ "$(stat -c %a "$work/src/run.sh")" = 750 ] || fail "run.sh lost its mode"
[ "$(sed -n 1p "$work/src/A.java")" = "// $spdx" ] || fail "A.java: no licence line at the top"
[ "$(sed -n 2p "$work/src/A.java")" = 'class A {}' ] || fail "A.java: its first line moved or changed"
[ "$(sed -n 1p "$work/src/CMakeLists.txt")" = "# $spdx" ] || fail "CMakeLists.txt: no licence line"
[ "$(sed -n 2p "$work/src/bad.cpp")" = 'int f(int x) { return x; }' ] || fail "bad.cpp not formatted: $(cat "$work/src/bad.cpp")"
[ "$(cat "$work/cmake/windows-jni/jni_md.h")" = 'int  vendored( ) ;' ] || fail "a vendored file was changed"
[ "$(cat "$work/build/generated.h")" = 'int  built( ) ;' ] || fail "a file under build/ was changed"
[ "$(cat "$work/src/notes.md")" = notes ] || fail "a Markdown file was changed"
[ "$(grep -c "$spdx" "$work/src/good.cpp")" = 1 ] || fail "good.cpp got a second licence line"

out=$("$work/tools/format.sh" --check 2>&1) || fail "--check after the rewrite fails: $out"
before=$(find "$work/src" -type f -exec md5sum {} + | sort)
"$work/tools/format.sh" > /dev/null
[ "$(find "$work/src" -type f -exec md5sum {} + | sort)" = "$before" ] || fail "a second rewrite changed files"
echo "format_script: --check names the 4 files out of form and only them; the rewrite fixes them and is idempotent"

tree=$work-git
mkdir -p "$tree/tools" "$tree/src"
cp "$source/tools/format.sh" "$tree/tools/"
cp "$source/.clang-format" "$tree/"
printf '// %s\nint g(int x) { return x; }\n' "$spdx" > "$tree/src/good.cpp"
printf '# %s\nproject(x)\n' "$spdx" > "$tree/src/CMakeLists.txt"
in_tree() { git -C "$tree" -c user.name=lint -c user.email=lint@localhost -c commit.gpgsign=false "$@"; }
in_tree init -q || fail "git init"
modes=(--check --check-format --check-spdx)

for mode in "${modes[@]}"; do
  out=$("$tree/tools/format.sh" "$mode" 2>&1)
  status=$?
  [ $status -eq 2 ] || fail "$mode with nothing tracked exits $status, not 2: $out"
  grep -qF "git ls-files in $tree gave no" <<< "$out" || fail "$mode with nothing tracked does not say why: $out"
done

in_tree add -A && in_tree commit -q -m clean || fail "git commit"
printf 'int  untracked( ) ;\n' > "$tree/src/untracked.cpp"
for mode in "${modes[@]}"; do
  out=$("$tree/tools/format.sh" "$mode" 2>&1) || fail "$mode fails on the clean tree: $out"
done

# Each fault: the file planted, the finding that names it, and the modes that must find it.
faults=(
  "src/bad.cpp|// $spdx\nint f( int x ){return x;}\n|not in clang-format's form: src/bad.cpp|--check --check-format"
  "src/tool.py|print(1)\n|'# $spdx' line at the top: src/tool.py|--check --check-spdx"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r file content finding finders <<< "$fault"
  printf "$content" > "$tree/$file"
  in_tree add "$file" && in_tree commit -q -m "$file" || fail "git commit $file"
  for mode in "${modes[@]}"; do
    out=$("$tree/tools/format.sh" "$mode" 2>&1)
    status=$?
    if [[ " $finders " == *" $mode "* ]]; then
      [ $status -eq 1 ] || fail "$mode with a tracked $file exits $status, not 1: $out"
      grep -qF -- "$finding" <<< "$out" || fail "$mode does not say '$finding': $out"
    else
      [ $status -eq 0 ] || fail "$mode fails on a finding that is not its own, $file: $out"
    fi
  done
  in_tree reset -q --hard HEAD~1 || fail "git reset"
done
echo "format_script: in a git checkout, each check fails with nothing tracked, passes the clean tree and finds each tracked fault of its kind"
