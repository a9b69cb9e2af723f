#!/usr/bin/env bash
# Builds the release helper for 64-bit Windows, cross-built with mingw-w64: stripped, statically
# linked (it imports Windows' own DLLs only), into OUTDIR/focustap-<version>-win32-x64.exe.
# Exits 0 when it is there; prints one line why not and exits 3 when it cannot be built here.
#   scripts/helper/windows.sh OUTDIR
set -euo pipefail
out=${1:?usage: scripts/helper/windows.sh OUTDIR}
cd "$(dirname "$0")/../.."
version=$(sed -n 's/^project(focustap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  if ! scripts/deps.sh windows-build >/dev/null 2>&1; then
    echo "win32-x64: no mingw-w64 cross compiler (install it as root: scripts/deps.sh windows-build)"
    exit 3
  fi
fi
build=build-win-release
prefix=build-win/prefix  # shared with the test build (scripts/windows-test.sh)
mkdir -p "$build"
if ! { scripts/windows-deps.sh "$prefix" &&
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFOCUSTAP_WIN_PREFIX="$PWD/$prefix" \
    -DFOCUSTAP_TESTS=OFF -DFOCUSTAP_BENCH=OFF &&
  nice -n 10 cmake --build "$build" --target focustap -j2; } >"$build/release.log" 2>&1; then
  echo "win32-x64: the cross-build failed (see $build/release.log)"
  exit 3
fi
mkdir -p "$out"
exe="$out/focustap-$version-win32-x64.exe"
x86_64-w64-mingw32-strip -o "$exe" "$build/focustap.exe"
# Nothing but Windows' own DLLs: no C++ or thread runtime has to travel with it.
extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
  grep -viE '^(kernel32|user32|msvcrt|dwmapi|version|ole32|oleaut32|advapi32)\.dll$' || true)
if [ -n "$extra" ]; then
  rm -f "$exe"
  echo "win32-x64: the helper would need DLLs that Windows lacks: $(echo $extra)"
  exit 1
fi
