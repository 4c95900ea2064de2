#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the JUnit console launcher as a plain user (uid and gid 64100, no groups, no passwd entry)
# when the tests run as root: the loader trusts folders of the user that runs and of root, and as
# root the two are one, so a check that mixes them up cannot fail there. The user gets copies of
# the test jars and a home in a folder of its own, removed afterwards, as the build tree may lie
# under a folder only root enters. Not as root, jvm.Jar ran as a plain user already: exit 77.
#   as_another_user.sh JUNIT_CONSOLE_SH JAVA CONSOLE_JAR JAR:JAR... LAUNCHER_OPTION...
wrapper=$1 java=$2 console=$3 jars=$4
shift 4
user=64100
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: not root: jvm.Jar ran these tests as uid $(id -u) already"
    exit 77
fi
if ! why=$(setpriv --reuid=$user --regid=$user --clear-groups true 2>&1); then
    echo "SKIPPED: cannot run a process as another user here (setpriv): $why"
    exit 77
fi
stage=$(mktemp -d) || exit 1
trap 'rm -rf "$stage"' EXIT
trap 'exit 143' HUP INT TERM
chmod 0755 "$stage" && mkdir -m 0700 "$stage/home" && chown $user:$user "$stage/home" || exit 1
classes=""
old_ifs=$IFS
IFS=:
for jar in $jars; do
    cp "$jar" "$stage/" && chmod 0644 "$stage/${jar##*/}" || exit 1
    classes="$classes${classes:+:}$stage/${jar##*/}"
done
IFS=$old_ifs
cd "$stage" || exit 1
setpriv --reuid=$user --regid=$user --clear-groups env HOME="$stage/home" XDG_CACHE_HOME="$stage/home/cache" \
    "$wrapper" "$java" "-Djava.io.tmpdir=$stage/home" -jar "$console" --class-path "$classes" "$@"
status=$?
exit $status
