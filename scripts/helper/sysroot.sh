#!/usr/bin/env bash
# Makes (once per machine) the root a portable Linux helper is built against: Debian 11's C library
# (glibc 2.31, the oldest one the helper runs on) and the headers of the desktop libraries it opens
# at run time, for ARCH (x64 or arm64). Prints the root's path.
#
#   scripts/helper/sysroot.sh x64
#
# The packages come from Debian's archive through debootstrap, downloaded only and unpacked with
# dpkg-deb: nothing in the root is run, so a foreign architecture needs no emulator. The root is
# kept in $FOCUSTAP_SYSROOT_CACHE (default /var/cache/focustap-sysroot), outside any clone.
set -euo pipefail
arch=${1:?usage: sysroot.sh x64|arm64}
case "$arch" in
x64) deb_arch=amd64 triplet=x86_64-linux-gnu loader=lib64/ld-linux-x86-64.so.2 ;;
arm64) deb_arch=arm64 triplet=aarch64-linux-gnu loader=lib/ld-linux-aarch64.so.1 ;;
*) echo "sysroot.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
cache=${FOCUSTAP_SYSROOT_CACHE:-/var/cache/focustap-sysroot}
mirror=${FOCUSTAP_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# libgcc-10-dev: the unwinder of Debian 11's compiler, which needs nothing newer than glibc 2.31.
pkgs=libc6-dev,libgcc-10-dev,libx11-dev,libx11-xcb-dev,libxcb1-dev,libxcb-res0-dev,libxi-dev
pkgs+=,libglib2.0-dev,libdbus-1-dev,libevdev-dev,libwayland-dev
root=$cache/bullseye-$arch
stamp="bullseye $deb_arch $pkgs"
if [ -f "$root/.focustap-sysroot" ] && [ "$(cat "$root/.focustap-sysroot")" = "$stamp" ]; then
  echo "$root"
  exit 0
fi
command -v debootstrap >/dev/null || { echo "sysroot.sh: no debootstrap (apt-get install debootstrap)" >&2; exit 1; }
work=$cache/.download-$arch
rm -rf "$root" "$work"
mkdir -p "$work" "$root"
debootstrap --download-only --variant=minbase --arch="$deb_arch" --include="$pkgs" bullseye \
  "$work" "$mirror" >"$cache/debootstrap-$arch.log" 2>&1 ||
  { echo "sysroot.sh: debootstrap failed, see $cache/debootstrap-$arch.log" >&2; exit 1; }
for deb in "$work"/var/cache/apt/archives/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
rm -rf "$work"
# Absolute links point into the root, not into this machine's /.
find "$root" -type l -lname '/*' | while read -r link; do
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$(readlink "$link")")" "$link"
done
# The loader, where the C library's link script names it.
mkdir -p "$(dirname "$root/$loader")"
[ -e "$root/$loader" ] || ln -sfn "$(realpath -m --relative-to="$(dirname "$root/$loader")" \
  "$root/lib/$triplet/$(basename "$loader")")" "$root/$loader"
echo "$stamp" >"$root/.focustap-sysroot"
echo "$root"
