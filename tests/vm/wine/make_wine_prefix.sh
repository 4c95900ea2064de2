#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes the 32-bit Wine prefix the VM test's guest runs the DLL in, on the host: made in the
# guest, it takes about 20 s more under TCG. Made anew on each run, so that no device Wine
# registered in an earlier run is in it. ARCH win64 makes the 64-bit prefix the 64-bit probe
# runs in.
#
#   make_wine_prefix.sh PREFIX [win32|win64]
set -eu
[ $# -eq 1 ] || { [ $# -eq 2 ] && { [ "$2" = win32 ] || [ "$2" = win64 ]; }; } ||
  { echo "usage: make_wine_prefix.sh PREFIX [win32|win64]" >&2; exit 2; }
for program in wine wineboot wineserver; do
  command -v "$program" >/dev/null || { echo "make_wine_prefix.sh: $program not found: install wine and wine32:i386 (tools/install-deps.sh)" >&2; exit 1; }
done
WINEPREFIX=$(realpath -m "$1")
export WINEPREFIX WINEARCH="${2:-win32}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer on a new prefix
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
log="$WINEPREFIX.log"
: > "$log"
# Wine's processes must not keep CTest's output pipe open: all their output goes to the log.
wineboot -i >>"$log" 2>&1 </dev/null
# Without libSDL2, winebus starts its hidraw bus only when SDL is switched off.
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >>"$log" 2>&1 </dev/null
wineserver -w >>"$log" 2>&1 </dev/null
grep -q '"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg" || { echo "make_wine_prefix.sh: the registry value did not reach $WINEPREFIX (see $log)" >&2; exit 1; }
echo "wine prefix $WINEPREFIX made"
