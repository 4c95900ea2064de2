#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Wine prefix of the Windows tests, as CTest fixtures:
#   wine_prefix.sh start PREFIX   boots PREFIX (creating it the first time) under a persistent server
#   wine_prefix.sh stop PREFIX    stops that server and every Wine process of the prefix
# Wine's own processes (the server, services.exe, winedevice.exe, plugplay...) outlive this script;
# none of them may inherit CTest's output pipe, or CTest waits for them: their output goes to
# PREFIX.log. Booted once, the prefix keeps its services running, so each test starts in well
# under a second instead of about three.
set -eu
action=$1
WINEPREFIX=$(realpath -m "$2")
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer on a new prefix
log="$WINEPREFIX.log"

case "$action" in
start)
  mkdir -p "$WINEPREFIX"
  new=yes
  [ -f "$WINEPREFIX/system.reg" ] && new=no
  wineserver -k >/dev/null 2>&1 </dev/null || true  # a server left behind by an interrupted run
  wineserver -w >/dev/null 2>&1 </dev/null || true
  started=$(date +%s)
  wineserver -p >>"$log" 2>&1 </dev/null
  wineboot >>"$log" 2>&1 </dev/null
  # Wine's HID bus would also present the machine's own hidraw and input devices (a real iopelm
  # device among them, on a developer's desk): the tests see only Wine's virtual mouse and
  # keyboard. The bus reads these settings when it starts, so the first boot is done again.
  bus='HKLM\System\CurrentControlSet\Services\winebus'
  if ! wine reg query "$bus" /v DisableHidraw >>"$log" 2>&1 </dev/null; then
    wine reg add "$bus" /v DisableHidraw /t REG_DWORD /d 1 /f >>"$log" 2>&1 </dev/null
    wine reg add "$bus" /v DisableInput /t REG_DWORD /d 1 /f >>"$log" 2>&1 </dev/null
    wine reg add "$bus" /v "Enable SDL" /t REG_DWORD /d 0 /f >>"$log" 2>&1 </dev/null
    wineserver -k >>"$log" 2>&1 </dev/null || true
    wineserver -w >>"$log" 2>&1 </dev/null || true
    wineserver -p >>"$log" 2>&1 </dev/null
    wineboot >>"$log" 2>&1 </dev/null
  fi
  echo "wine prefix $WINEPREFIX booted in $(( $(date +%s) - started )) s (new: $new); log in $log"
  ;;
stop)
  wineserver -k >>"$log" 2>&1 </dev/null || true
  wineserver -w >>"$log" 2>&1 </dev/null || true
  echo "wine server of $WINEPREFIX stopped"
  ;;
*)
  echo "usage: $0 start|stop PREFIX" >&2
  exit 2
  ;;
esac
