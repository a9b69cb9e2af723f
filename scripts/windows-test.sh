#!/usr/bin/env bash
# The Windows build under Wine: installs the cross toolchain and Wine, cross-builds into build-win
# and runs its tests there: the core's unit tests, the process tests, the backend's own rules and
# the end-to-end table on a private virtual desktop. One Wine prefix (build-win/wineprefix, made
# once) and one wineserver, kept running for all of them and stopped at the end. Arguments go to
# ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
scripts/windows-deps.sh build-win/prefix
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFOCUSTAP_WIN_PREFIX="$PWD/build-win/prefix" \
  -DFOCUSTAP_TESTS=ON -DFOCUSTAP_BENCH=OFF >/dev/null
cmake --build build-win

export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
# No Mono or Gecko: their installers would ask to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's desktop process (explorer) chooses its display driver once, when it starts: started
# with no display it takes Wine's null driver, and no later program of the prefix can make a
# window (whichever display it names) until it has ended. So the run gets a bare X server of its
# own (no window manager, no windows: the process tests see no foreground window); the
# end-to-end tests bring their own desktop for their windows.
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
# by the first test instead, they would hold its output pipes, and ctest would wait for them.
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null
else
  /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null
fi
ctest --test-dir build-win --output-on-failure "$@"
