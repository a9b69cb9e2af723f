#!/usr/bin/env bash
# Builds the stripped Linux release helper for one architecture:
#   scripts/helper/linux.sh x64|arm64 OUTDIR   ->  OUTDIR/focustap-<version>-linux-<arch>
# Compiled with the hardening flags dpkg-buildflags gives (fortify, stack protector, relro,
# bindnow; PIE is the compiler's default), in build-release/linux-<arch>.
# Exits 3 with one line saying why when this machine cannot build that architecture.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=${1:?usage: linux.sh x64|arm64 OUTDIR}
out=${2:?usage: linux.sh x64|arm64 OUTDIR}
case "$(uname -m)" in
x86_64) host=x64 ;;
aarch64) host=arm64 ;;
*) host=$(uname -m) ;;
esac
if [ "$arch" != "$host" ]; then
  echo "this build script makes only this machine's architecture ($host)"
  exit 3
fi
version=$(sed -n 's/^project(focustap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
build=build-release/linux-$arch
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOCUSTAP_TESTS=OFF \
  -DFOCUSTAP_BENCH=OFF -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
nice -n 10 cmake --build "$build" --target focustap -j2 >/dev/null
mkdir -p "$out"
strip --strip-all -R .comment -o "$out/focustap-$version-linux-$arch" "$build/focustap"
