#!/usr/bin/env bash
# The Windows build's figures under Wine (see windows.py), in the Wine session the tests use
# (scripts/wine-session.sh). Run scripts/windows-test.sh first; it builds build-win.
#   bench/windows.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build-win --target focustap windows_fixture uia_standin >/dev/null
export FOCUSTAP_BIN="$PWD/build-win/focustap.exe"
export WINDOWS_FIXTURE="$PWD/build-win/tests/windows/windows_fixture.exe"
export UIA_STANDIN="$PWD/build-win/tests/windows/uia_standin.dll"
scripts/wine-session.sh /usr/bin/python3 bench/windows.py "$@"
