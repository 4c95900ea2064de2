#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole release from a clean tree: build/ and dist/ removed, then tools/test.sh (every preset
# built and tested, every shipped build installed into dist/, the jars, POMs and bills of
# materials packed, and what dist/ holds tested, a second build elsewhere compared byte for byte
# among it), then the Maven Central bundle dist/central/, signed with the key from the environment
# (tools/central.sh: IOPELM_SIGNING_KEY or IOPELM_SIGNING_KEY_ID), and zipped for upload. Ends by
# saying what it made.
#   release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "release.sh: $*" >&2; exit 1; }

[ -z "$(git status --porcelain --untracked-files=normal)" ] ||
  fail "the tree has changes or new files (git status): a release is made from a commit alone"
[ -n "${IOPELM_SIGNING_KEY:-}${IOPELM_SIGNING_KEY_ID:-}" ] ||
  fail "no signing key: set IOPELM_SIGNING_KEY or IOPELM_SIGNING_KEY_ID (docs/release.md)"
commit=$(git rev-parse HEAD)
# Every entry's time is the commit's, as in any build of it.
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)

rm -rf build dist
bash tools/test.sh

version=$(sed -n 's:^  <version>\(.*\)</version>.*:\1:p' dist/iopelm.pom | head -n 1)
bash tools/central.sh dist dist/central
bundle=dist/iopelm-$version-central.zip
(cd dist/central && python3 -m zipfile -c "../${bundle#dist/}" io)

echo
echo "release.sh: iopelm $version from commit $commit (SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH), in dist/:"
(cd dist && find . -maxdepth 1 -type f ! -name '*.zip' | LC_ALL=C sort | xargs sha256sum | sed 's/^/  /')
echo "  each platform folder's library and probe, debug/, iopelm-sim/: see iopelm.cdx.json, iopelm-sim.cdx.json"
echo "  central/: $(find dist/central -type f ! -name '*.md5' ! -name '*.sha1' ! -name '*.sha256' ! -name '*.sha512' ! -name '*.asc' | wc -l) files, each with .md5, .sha1, .sha256, .sha512 and .asc"
echo "  ${bundle#dist/}: that bundle, for Maven Central's upload"
echo "tag the commit: git tag -s v$version $commit -m 'iopelm $version'"
