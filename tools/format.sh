#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the sources in the project's form: clang-format (.clang-format) over the C and C++ files,
# and the licence line at the top of each source file that lacks it. Run it after adding files,
# or after a merge that brought some.
#
#   tools/format.sh                  rewrites the files that need it
#   tools/format.sh --check          changes nothing: names each file not in form, exits 1 if any
#   tools/format.sh --check-format   only the clang-format part of --check
#   tools/format.sh --check-spdx     only the licence-line part of --check
#
# The files are git's when the tree is a git checkout (the checks take the tracked ones, so that
# what a test run leaves in the tree cannot fail them; the rewrite takes new files too, those not
# ignored), otherwise those a find turns up outside build/ and dist/. Vendored files keep their
# own form. A check that the listing gives no file of its kind fails (exit 2), naming the listing.
set -euo pipefail

mode=${1:-apply}
case "$mode" in
  apply | --check | --check-format | --check-spdx) ;;
  *) echo "format.sh: unknown argument '$mode' (--check, --check-format, --check-spdx or none)" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
spdx='SPDX-License-Identifier: Apache-2.0'

# Every file of the project, NUL-separated, relative to the root.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  in_git=1 listing="git ls-files in $root"
else
  in_git='' listing="a find under $root"
fi
list_files() {
  if [ -n "$in_git" ]; then
    if [ "$mode" = apply ]; then
      git ls-files -z --cached --others --exclude-standard
    else
      git ls-files -z --cached
    fi
  else
    find . \( -path ./build -o -path ./dist -o -path ./.git \) -prune -o -type f -printf '%P\0'
  fi
}

vendored() {
  case "$1" in
    cmake/windows-jni/* | tests/dist/cyclonedx/*) return 0 ;;
  esac
  return 1
}

# The comment that starts a licence line in a file of this name, or nothing for files that carry none.
comment_of() {
  case "$1" in
    *.cpp | *.h | *.java | *.java.in | tests/model/shim/atomic) echo '//' ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt) echo '#' ;;
  esac
}

cxx_files=()
licensed_files=()
while IFS= read -r -d '' file; do
  # A deleted file git still lists, or a link, is nobody's source.
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  vendored "$file" && continue
  case "$file" in
    *.cpp | *.h | tests/model/shim/atomic) cxx_files+=("$file") ;;
  esac
  [ -n "$(comment_of "$file")" ] && licensed_files+=("$file")
done < <(list_files)
wait $! || { echo "format.sh: $listing failed" >&2; exit 2; }

# A check given no file would pass whatever the tree holds.
nothing_to_check() {
  echo "format.sh $mode: $listing gave no $1 to check, so this check would pass any tree" >&2
  exit 2
}
if [ "$mode" = --check ] || [ "$mode" = --check-spdx ]; then
  [ ${#licensed_files[@]} -gt 0 ] || nothing_to_check "source file that carries a licence line"
fi
if [ "$mode" = --check ] || [ "$mode" = --check-format ]; then
  [ ${#cxx_files[@]} -gt 0 ] || nothing_to_check "C or C++ file"
fi

# True when the licence line is the first line, or the second after a #! line.
has_spdx() {
  local first second
  { IFS= read -r first || true; IFS= read -r second || true; } < "$1"
  [[ "$first" == *"$spdx" ]] && return 0
  [[ "$first" == '#!'* && "$second" == *"$spdx" ]]
}

add_spdx() {
  local file=$1 line
  line="$(comment_of "$file") $spdx"
  local temp
  temp=$(mktemp "$file.XXXXXX")
  if head -c 2 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; printf '%s\n' "$line"; tail -n +2 "$file"; } > "$temp"
  else
    { printf '%s\n' "$line"; cat "$file"; } > "$temp"
  fi
  chmod --reference="$file" "$temp"
  mv "$temp" "$file"
}

status=0
if [ "$mode" = apply ] || [ "$mode" = --check ] || [ "$mode" = --check-spdx ]; then
  for file in "${licensed_files[@]}"; do
    has_spdx "$file" && continue
    if [ "$mode" = apply ]; then
      add_spdx "$file"
      echo "licence line added: $file"
    else
      echo "no '$(comment_of "$file") $spdx' line at the top: $file"
      status=1
    fi
  done
fi

if [ "$mode" = apply ] || [ "$mode" = --check ] || [ "$mode" = --check-format ]; then
  command -v "$clang_format" >/dev/null || { echo "format.sh: $clang_format not found (tools/install-deps.sh test)" >&2; exit 2; }
  if [ "$mode" = apply ]; then
    [ ${#cxx_files[@]} -eq 0 ] || "$clang_format" -i --style=file "${cxx_files[@]}"
  else
    for file in "${cxx_files[@]}"; do
      if ! findings=$("$clang_format" --dry-run -Werror --style=file "$file" 2>&1); then
        echo "not in clang-format's form: $file (tools/format.sh rewrites it), first at:"
        grep -m 1 -A 2 "error:" <<< "$findings" | sed 's/^/    /' || true
        status=1
      fi
    done
  fi
fi

if [ "$mode" != apply ]; then
  [ $status -eq 0 ] && echo "format.sh $mode: every file is in form"
fi
exit $status
