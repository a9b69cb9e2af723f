#!/usr/bin/env bash
# Runs a command with the Windows build's Wine set up around it, and takes it down afterwards:
# the prefix build-win/wineprefix (made the first time, about 15 s), one wineserver kept running
# for every Wine program the command starts, Wine's own services already started, and a bare X
# server of its own.
#   scripts/wine-session.sh COMMAND [ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
# No Mono or Gecko: their installers would ask to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's desktop process (explorer) chooses its display driver once, when it starts: started
# with no display it takes Wine's null driver, and no later program of the prefix can make a
# window (whichever display it names) until it has ended. So the session has a bare X server of
# its own (no window manager, no windows: a program started on it sees no foreground window);
# the end-to-end tests bring their own desktop for their windows.
unset WAYLAND_DISPLAY
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r -t 15 number <"$fifo"
rm -f "$fifo"
export DISPLAY=":$number"
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # one already running for the prefix is used as it is
trap 'wineserver -k || true; kill "$xvfb"' EXIT
# Makes the prefix the first time, and starts Wine's own services (winedevice) every time: started
# by the command's first program instead, they would hold its output pipes (ctest would wait for
# them).
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null
else
  /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null
fi
"$@"
