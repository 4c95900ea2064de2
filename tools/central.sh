#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Maven Central bundle of dist/: both artifacts (iopelm, iopelm-sim) in the repository layout,
# GROUP/ARTIFACT/VERSION/ARTIFACT-VERSION[-CLASSIFIER].EXT, each file with its .md5, .sha1, .sha256
# and .sha512 and its detached ASCII-armoured GnuPG signature .asc. The coordinates are the POMs'.
#   central.sh DIST OUT
# The signing key comes from the environment:
#   IOPELM_SIGNING_KEY          the ASCII-armoured secret key itself (a CI secret, say), imported
#                               into a keyring of this run's own, removed when it ends; or
#   IOPELM_SIGNING_KEY_ID       a key of your own keyring (GNUPGHOME, else ~/.gnupg) to sign with;
#   IOPELM_SIGNING_PASSPHRASE   its passphrase, when it has one (given to gpg on a pipe).
set -euo pipefail
dist=${1:?central.sh DIST OUT} out=${2:?central.sh DIST OUT}
fail() { echo "central.sh: $*" >&2; exit 1; }
command -v gpg >/dev/null || fail "gpg not found (Debian's gnupg)"

gpg_args=(--batch --yes --armor --detach-sign)
if [ -n "${IOPELM_SIGNING_KEY:-}" ]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/iopelm-gnupg.XXXXXXXX")
  trap 'gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true; rm -rf "$home"' EXIT
  export GNUPGHOME=$home
  printf '%s\n' "$IOPELM_SIGNING_KEY" | gpg --batch --quiet --import 2>/dev/null ||
    fail "IOPELM_SIGNING_KEY does not import as a GnuPG secret key"
  key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
  [ -n "$key" ] || fail "IOPELM_SIGNING_KEY holds no secret key"
elif [ -n "${IOPELM_SIGNING_KEY_ID:-}" ]; then
  key=$IOPELM_SIGNING_KEY_ID
else
  fail "no signing key: set IOPELM_SIGNING_KEY to an ASCII-armoured secret key, or IOPELM_SIGNING_KEY_ID to a key of your keyring (docs/release.md)"
fi
gpg_args+=(--local-user "$key")
if [ -n "${IOPELM_SIGNING_PASSPHRASE:-}" ]; then
  gpg_args+=(--pinentry-mode loopback --passphrase-fd 0)
fi
sign() {
  if [ -n "${IOPELM_SIGNING_PASSPHRASE:-}" ]; then
    printf '%s' "$IOPELM_SIGNING_PASSPHRASE" | gpg "${gpg_args[@]}" --output "$1.asc" "$1"
  else
    gpg "${gpg_args[@]}" --output "$1.asc" "$1" < /dev/null
  fi
}

# The project's own elements come first in the POM.
first() { sed -n "s:^  <$1>\(.*\)</$1>.*:\1:p" "$2" | head -n 1; }
rm -rf "$out"
count=0
for artifact in iopelm iopelm-sim; do
  pom=$dist/$artifact.pom
  [ -f "$pom" ] || fail "no $pom"
  group=$(first groupId "$pom") version=$(first version "$pom")
  [ "$(first artifactId "$pom")" = "$artifact" ] || fail "$pom is not $artifact's"
  folder=$out/${group//.//}/$artifact/$version
  mkdir -p "$folder"
  # dist/ name -> the name in the repository (the classifier after the version).
  for pair in "$artifact.jar:$artifact-$version.jar" "$artifact-sources.jar:$artifact-$version-sources.jar" \
              "$artifact-javadoc.jar:$artifact-$version-javadoc.jar" "$artifact.pom:$artifact-$version.pom" \
              "$artifact.cdx.json:$artifact-$version-cyclonedx.json"; do
    from=$dist/${pair%%:*} to=$folder/${pair#*:}
    [ -f "$from" ] || fail "no $from"
    cp "$from" "$to"
    for sum in md5 sha1 sha256 sha512; do
      "${sum}sum" "$to" | cut -d' ' -f1 | tr -d '\n' > "$to.$sum"
    done
    sign "$to" || fail "gpg could not sign $to with key $key"
    count=$((count + 1))
  done
done
echo "central.sh: $count files in $out, each with .md5, .sha1, .sha256, .sha512 and .asc (key $key)"
