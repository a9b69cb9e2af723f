#!/usr/bin/env bash
# Builds the release helper for Linux: OUTDIR/focustap-<version>-linux-<arch>, stripped, hardened as
# dpkg-buildflags says (PIE, relro, bindnow, fortify, stack protector), linked against Debian 11's
# root (glibc 2.31) so that it runs on any later glibc, and needing no library but glibc's: the
# desktop libraries are opened at run time (src/platform/linux/dl/), utf8proc and the C++ library
# are linked in.
#
#   scripts/helper/linux.sh x64|arm64 OUTDIR
#
# Exit status 3, after one line saying why, when this machine cannot build ARCH.
# Work goes to build-release/linux-<arch> (or $FOCUSTAP_RELEASE_BUILD/linux-<arch>).
set -euo pipefail
arch=${1:?usage: linux.sh x64|arm64 OUTDIR}
outdir=${2:?usage: linux.sh x64|arm64 OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
skip() { echo "$*"; exit 3; }
case "$arch" in
x64) deb_arch=amd64 cross= ;;
arm64) deb_arch=arm64 cross=aarch64-linux-gnu- ;;
*) echo "linux.sh: unknown architecture '$arch' (x64 or arm64)" >&2; exit 2 ;;
esac
command -v "${cross}g++" >/dev/null || skip "no ${cross}g++ (apt-get install ${cross:+g++-aarch64-linux-gnu}${cross:-g++})"
command -v dpkg-buildflags >/dev/null || skip "no dpkg-buildflags (apt-get install dpkg-dev)"
command -v cmake >/dev/null && command -v ninja >/dev/null || skip "no cmake or ninja"
cache=${FOCUSTAP_SYSROOT_CACHE:-/var/cache/focustap-sysroot}
if [ ! -f "$cache/bullseye-$arch/.focustap-sysroot" ] || [ ! -f "$cache/bullseye-x64/.focustap-sysroot" ]; then
  command -v debootstrap >/dev/null || skip "no Debian 11 root in $cache and no debootstrap to make one (apt-get install debootstrap)"
  [ "$(id -u)" -eq 0 ] || [ -w "$cache" ] || skip "no Debian 11 root in $cache, and making one needs root"
fi

root=$("$here/sysroot.sh" "$arch")
# wayland-scanner of the same release as the root's Wayland headers: the client code it writes
# calls only what that release's library has. The x64 root's runs here, for either architecture.
scanner=$("$here/sysroot.sh" x64)/usr/bin/wayland-scanner
utf8proc=$("$here/utf8proc-source.sh")
# nlohmann/json is headers only; the root's release is older than the one the code needs.
mkdir -p "$root/usr/include" "$root/usr/share/cmake"
cp -ruT /usr/include/nlohmann "$root/usr/include/nlohmann"
cp -ruT /usr/share/cmake/nlohmann_json "$root/usr/share/cmake/nlohmann_json"

version=$(sed -n 's/^project(focustap VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
build=${FOCUSTAP_RELEASE_BUILD:-$repo/build-release}/linux-$arch
mkdir -p "$(dirname "$build")"
flags() { DEB_HOST_ARCH=$deb_arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" 2>/dev/null; }
# Each function and object in a section of its own, and those nothing calls left out.
export CFLAGS="$(flags CPPFLAGS) $(flags CFLAGS) -ffunction-sections -fdata-sections"
export CXXFLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) -ffunction-sections -fdata-sections"
export LDFLAGS="$(flags LDFLAGS) -Wl,--gc-sections"
# dpkg-buildflags' -O2, not CMake's -O3 for Release: a smaller helper.
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/linux-sysroot.cmake" -DFOCUSTAP_SYSROOT="$root" \
  -DFOCUSTAP_ARCH="$arch" -DFOCUSTAP_UTF8PROC_SRC="$utf8proc" -DFOCUSTAP_WAYLAND_SCANNER="$scanner" \
  -DFOCUSTAP_TESTS=OFF -DFOCUSTAP_BENCH=OFF >"$build.log" 2>&1 ||
  { cat "$build.log" >&2; exit 1; }
nice -n 10 cmake --build "$build" -j2 --target focustap >>"$build.log" 2>&1 ||
  { tail -n 40 "$build.log" >&2; exit 1; }
mkdir -p "$outdir"
out=$outdir/focustap-$version-linux-$arch
"${cross}strip" -o "$out" "$build/focustap"
echo "$out"
