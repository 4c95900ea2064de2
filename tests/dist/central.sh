#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# tools/central.sh on dist/ with a throwaway GnuPG key given as IOPELM_SIGNING_KEY: every file of
# both artifacts in the repository layout, each checksum right, each signature good and made by
# that key (and a changed byte makes gpg refuse it); then Maven resolves both artifacts from the
# bundle as a file:// repository (checksums enforced) into an empty local repository, the same
# bytes as dist/'s, and compiles a small project against them. Maven's plugins come from Debian's
# own repository, offline.
#   central.sh SOURCE DIST WORK
set -euo pipefail
source=$1 dist=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
# gpg-agent's socket path must stay short: the keyring in a folder of its own under /tmp.
export GNUPGHOME=$(mktemp -d /tmp/iopelm-test-gnupg.XXXXXXXX)
trap 'gpgconf --homedir "$GNUPGHOME" --kill gpg-agent 2>/dev/null || true; rm -rf "$GNUPGHOME"' EXIT
gpg --batch --quiet --passphrase '' --quick-gen-key 'iopelm release test <release-test@iopelm.invalid>' ed25519 sign never
fingerprint=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
key=$(gpg --batch --armor --export-secret-keys "$fingerprint")

central=$work/central
# The script's keyring is its own: our GNUPGHOME is not handed to it.
(unset GNUPGHOME; IOPELM_SIGNING_KEY=$key bash "$source/tools/central.sh" "$dist" "$central")

first() { sed -n "s:^  <$1>\(.*\)</$1>.*:\1:p" "$2" | head -n 1; }
group=$(first groupId "$dist/iopelm.pom") version=$(first version "$dist/iopelm.pom")
checked=0
for artifact in iopelm iopelm-sim; do
  folder=$central/${group//.//}/$artifact/$version
  for name in "$artifact-$version.jar" "$artifact-$version-sources.jar" "$artifact-$version-javadoc.jar" \
              "$artifact-$version.pom" "$artifact-$version-cyclonedx.json"; do
    file=$folder/$name
    [ -f "$file" ] || fail "no $name in $folder"
    for sum in md5 sha1 sha256 sha512; do
      [ -f "$file.$sum" ] || fail "no $name.$sum"
      [ "$(cat "$file.$sum")" = "$("${sum}sum" "$file" | cut -d' ' -f1)" ] || fail "$name.$sum is wrong"
    done
    status=$(gpg --batch --status-fd 1 --verify "$file.asc" "$file" 2>/dev/null) || fail "the signature of $name does not verify"
    grep -q "^\[GNUPG:\] VALIDSIG $fingerprint " <<< "$status" || fail "$name is not signed by the test key: $status"
    checked=$((checked + 1))
  done
  cmp "$folder/$artifact-$version.jar" "$dist/$artifact.jar" || fail "the bundle's $artifact jar is not dist's"
done
# Nothing but those files, their checksums and signatures.
extra=$(cd "$central" && find . -type f ! -name '*.md5' ! -name '*.sha1' ! -name '*.sha256' ! -name '*.sha512' ! -name '*.asc' | wc -l)
[ "$extra" -eq "$checked" ] || fail "$central holds $extra files besides checksums and signatures, $checked expected"
# The check of a signature can fail: one byte changed.
tampered=$work/tampered.pom
cp "$central/${group//.//}/iopelm/$version/iopelm-$version.pom" "$tampered"
printf 'x' >> "$tampered"
gpg --batch --verify "$central/${group//.//}/iopelm/$version/iopelm-$version.pom.asc" "$tampered" 2>/dev/null &&
  fail "gpg accepts the signature of a changed file"

mkdir -p "$work/repository"
cat > "$work/settings.xml" <<SETTINGS
<settings>
  <localRepository>$work/repository</localRepository>
  <mirrors>
    <mirror><id>debian</id><mirrorOf>*,!iopelm-central</mirrorOf><url>file:///usr/share/maven-repo</url></mirror>
  </mirrors>
</settings>
SETTINGS
cp -r "$here/central-consumer" "$work/consumer"
sed "s|@REPOSITORY@|file://$central|; s|@GROUP@|$group|g; s|@VERSION@|$version|g" \
  "$here/central-consumer/pom.xml.in" > "$work/consumer/pom.xml"
rm "$work/consumer/pom.xml.in"
(cd "$work/consumer" && mvn -B -s "$work/settings.xml" compile > "$work/mvn.log" 2>&1) ||
  { cat "$work/mvn.log"; fail "Maven did not build against the bundle"; }
for artifact in iopelm iopelm-sim; do
  resolved=$work/repository/${group//.//}/$artifact/$version/$artifact-$version.jar
  cmp "$resolved" "$dist/$artifact.jar" || fail "Maven resolved another $artifact jar than dist's"
done
[ -f "$work/consumer/target/classes/example/consumer/Consumer.class" ] || fail "the project did not compile"
echo "central: $checked files of $group:iopelm and iopelm-sim $version, checksums and signatures verified; Maven resolved both from file://$central and compiled against them"
