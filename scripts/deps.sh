#!/usr/bin/env bash
# Installs the Debian packages the project needs, once per machine. Each group is asked for only when
# something of it is missing, so a second run costs a few dpkg look-ups.
#   scripts/deps.sh build    compiler toolchain and libraries
#   scripts/deps.sh desktop  build + a private virtual desktop (for ./run.sh without a display)
#   scripts/deps.sh release  build + what scripts/release.sh builds and packs with (the release
#                            helpers' root, cross compiler and emulator; dpkg-dev, npm)
#   scripts/deps.sh test     build + desktop + release + test frameworks, clang and Chromium, lintian
#   scripts/deps.sh windows-build  build + the mingw-w64 cross toolchain (x86-64 only) and
#                            GoogleTest's sources, to cross-build the helper and its tests
#   scripts/deps.sh windows  windows-build + desktop + Wine, for the Windows build's tests under
#                            Wine
set -euo pipefail
want=${1:-test}

build_pkgs=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libutf8proc-dev libglib2.0-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-res0-dev libxi-dev libevdev-dev libwayland-dev libwayland-bin)
# Debian 11's root for the Linux helpers, the arm64 cross compiler and its emulator, the hardening
# flags; with the macOS helper's linker (lld, llvm).
release_pkgs=(debootstrap dpkg-dev g++-aarch64-linux-gnu qemu-user-static lld llvm)
desktop_pkgs=(xvfb openbox xdotool x11-utils dbus at-spi2-core python3-gi gir1.2-gtk-3.0
  gir1.2-atspi-2.0 libgtk-3-0)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format chromium
  nodejs python3-venv python3-pytest python3-setuptools python3-wheel dpkg-dev libfuse3-dev fuse3
  sway xwayland wtype kwin-wayland gnome-shell gnome-text-editor featherpad mousepad xfce4-terminal firefox-esr libreoffice-writer
  libreoffice-gtk3 libreoffice-calc geany kwrite qtwayland5 kate konsole evince thunderbird epiphany-browser
  python3-pyqt5 gir1.2-gtk-4.0 lintian mypy shellcheck python3-yaml)
# Only the x86-64 toolchain and 64-bit Wine: the metapackages add the i686 ones (twice the size).
windows_build_pkgs=(g++-mingw-w64-x86-64-posix libgtest-dev)
windows_pkgs=(wine64 wine)

pkgs=("${build_pkgs[@]}")
case "$want" in
build) ;;
release)
  pkgs+=("${release_pkgs[@]}")
  command -v npm >/dev/null || pkgs+=(npm)
  ;;
desktop) pkgs+=("${desktop_pkgs[@]}") ;;
windows-build) pkgs+=("${windows_build_pkgs[@]}") ;;
windows) pkgs+=("${desktop_pkgs[@]}" "${windows_build_pkgs[@]}" "${windows_pkgs[@]}") ;;
*)
  pkgs+=("${desktop_pkgs[@]}" "${release_pkgs[@]}" "${test_pkgs[@]}")
  # Debian's nodejs comes without npm; a Node.js that brings its own needs none.
  command -v npm >/dev/null || pkgs+=(npm)
  ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
