#!/usr/bin/env bash
# The Windows build under Wine: installs the cross toolchain and Wine, cross-builds into build-win
# and runs its tests there: the core's unit tests, the process tests, the backend's own rules and
# the end-to-end table on a private virtual desktop, with one Wine prefix and one wineserver for
# all of them (scripts/wine-session.sh). Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
scripts/windows-deps.sh build-win/prefix
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFOCUSTAP_WIN_PREFIX="$PWD/build-win/prefix" \
  -DFOCUSTAP_TESTS=ON -DFOCUSTAP_BENCH=OFF >/dev/null
cmake --build build-win
scripts/wine-session.sh ctest --test-dir build-win --output-on-failure "$@"
