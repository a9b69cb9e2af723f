#!/usr/bin/env bash
# Makes everything a host installs, in dist/ (emptied first):
#   focustap-<version>-<platform>-<arch>[.exe]    stripped helpers, by scripts/helper/<os>.sh
#   npm/focustap-<version>.tgz                     the npm package; the helpers come in
#   npm/focustap-<platform>-<arch>-<version>.tgz   @focustap/<platform>-<arch>, one per helper
#   focustap-<version>-py3-none-<tag>.whl          a wheel per helper, plus the pure wheel (any)
#   focustap_<version>_<arch>.deb                  the Debian package of each Linux helper
# A platform this machine cannot build is skipped with one line saying why. The version is the one
# in CMakeLists.txt, and CHANGELOG.md's newest section must be that version: its sections become the
# Debian package's changelog. FOCUSTAP_MAINTAINER names the Debian package's maintainer.
# On macOS it builds the macOS helpers alone (with Xcode's tools), their npm packages and wheels,
# and installs nothing: node, npm and python3 are to be there.
set -euo pipefail
cd "$(dirname "$0")/.."
darwin=false
[ "$(uname -s)" = Darwin ] && darwin=true
$darwin || scripts/deps.sh release
root=$PWD
version=$(sed -n 's/^project(focustap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
python3 scripts/changelog.py check "$version"
dist=$root/dist
rm -rf "$dist"
mkdir -p "$dist/npm"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the helpers ----
# Each script builds one helper into dist/, or exits 3 after one line saying why it cannot here.
helper() { # platform script args...
  local platform=$1 script=scripts/helper/$2
  shift 2
  if $darwin && [ "$platform" = "${platform#darwin-}" ]; then
    echo "skipped $platform: built on Linux"
    return
  fi
  if [ ! -x "$script" ]; then
    echo "skipped $platform: no $script"
    return
  fi
  local rc=0
  "$script" "$@" >"$work/helper.log" 2>&1 || rc=$?
  case $rc in
  0) echo "built $platform" ;;
  3) echo "skipped $platform: $(grep -v '^[[:space:]]*$' "$work/helper.log" | tail -n 1)" ;;
  *)
    cat "$work/helper.log" >&2
    echo "release: $script $* failed (status $rc)" >&2
    exit 1
    ;;
  esac
}
helper linux-x64 linux.sh x64 "$dist"
helper linux-arm64 linux.sh arm64 "$dist"
helper darwin-arm64 macos.sh arm64 "$dist"
helper darwin-x64 macos.sh x64 "$dist"
helper win32-x64 windows.sh "$dist"

# The helper for one npm platform: its own, or the universal one on macOS.
binary_for() {
  local file=$dist/focustap-$version-$1
  [ "$1" = win32-x64 ] && file=$file.exe
  if [ -f "$file" ]; then echo "$file"; return; fi
  case $1 in darwin-*) [ -f "$dist/focustap-$version-darwin-universal" ] &&
    echo "$dist/focustap-$version-darwin-universal" ;; esac
  return 0
}
platforms=(linux-x64 linux-arm64 darwin-arm64 darwin-x64 win32-x64)

# ---- npm: focustap, and @focustap/<platform>-<arch> as its optional dependencies ----
npm_pack() { # dir
  (cd "$1" && npm pack --silent --pack-destination "$dist/npm" >/dev/null)
}
for p in "${platforms[@]}"; do
  bin=$(binary_for "$p")
  [ -n "$bin" ] || continue
  os=${p%-*} cpu=${p#*-}
  pkg=$work/npm-$p
  mkdir -p "$pkg/bin"
  exe=focustap
  [ "$os" = win32 ] && exe=focustap.exe
  install -m 755 "$bin" "$pkg/bin/$exe"
  libc=
  [ "$os" = linux ] && libc=', "libc": ["glibc"]'
  cat >"$pkg/package.json" <<EOF
{
  "name": "@focustap/$p",
  "version": "$version",
  "description": "The focustap helper for $p; installed by the focustap package",
  "license": "MIT",
  "os": ["$os"],
  "cpu": ["$cpu"]$libc,
  "files": ["bin/"],
  "preferUnplugged": true
}
EOF
  # shellcheck disable=SC2016  # the backquotes are Markdown's
  printf '# @focustap/%s\n\nThe focustap helper for %s, used by the `focustap` package, which\ninstalls it as an optional dependency where it fits.\n' "$p" "$p" >"$pkg/README.md"
  npm_pack "$pkg"
done
main=$work/npm-focustap
mkdir -p "$main"
cp -r clients/node/index.js clients/node/index.mjs clients/node/index.d.ts \
  clients/node/index.d.mts clients/node/bin clients/node/README.md "$main/"
# The version, here and for every platform package, is this release's.
cp clients/node/package.json "$main/package.json"
node -e '
const fs = require("fs");
const [file, version] = process.argv.slice(1);
const pkg = JSON.parse(fs.readFileSync(file, "utf8"));
pkg.version = version;
for (const name of Object.keys(pkg.optionalDependencies)) pkg.optionalDependencies[name] = version;
delete pkg.scripts;
fs.writeFileSync(file, JSON.stringify(pkg, null, 2) + "\n");
' "$main/package.json" "$version"
npm_pack "$main"
echo "npm: $(cd "$dist/npm" && printf '%s ' *)"

# ---- Python wheels: one per helper, carrying it, and the pure one ----
wheel_tag() {
  case $1 in
  linux-x64) echo manylinux_2_31_x86_64 ;;
  linux-arm64) echo manylinux_2_31_aarch64 ;;
  darwin-arm64) echo macosx_11_0_arm64 ;;
  darwin-x64) echo macosx_11_0_x86_64 ;;
  win32-x64) echo win_amd64 ;;
  esac
}
python3 scripts/wheel.py "$version" "$dist" >/dev/null
for p in "${platforms[@]}"; do
  bin=$(binary_for "$p")
  [ -n "$bin" ] && python3 scripts/wheel.py "$version" "$dist" "$(wheel_tag "$p")" "$bin" >/dev/null
done
echo "wheels: $(cd "$dist" && printf '%s ' ./*.whl | sed 's|\./||g')"

# ---- Debian packages ----
maintainer=${FOCUSTAP_MAINTAINER:-focustap developers <maintainers@focustap.invalid>}
# The last commit's date, so that a release of one commit makes the same changelog.
date=$(git log -1 --format=%cD 2>/dev/null || date -R)
deb() { # platform debian-arch
  local bin=$dist/focustap-$version-$1 pkg=$work/deb-$2
  [ -f "$bin" ] || return 0
  install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/doc/focustap" "$pkg/usr/share/man/man1" \
    "$pkg/usr/share/gnome-shell/extensions"
  install -m 755 "$bin" "$pkg/usr/bin/focustap"
  install -m 644 packaging/debian/copyright "$pkg/usr/share/doc/focustap/copyright"
  gzip -9n <packaging/debian/focustap.1 >"$pkg/usr/share/man/man1/focustap.1.gz"
  python3 scripts/changelog.py debian "$version" "$maintainer" "$date" |
    gzip -9n >"$pkg/usr/share/doc/focustap/changelog.gz"
  cp -r gnome-shell/43-44/focustap@focustap "$pkg/usr/share/gnome-shell/extensions/"
  find "$pkg/usr" -type d -exec chmod 755 {} + && find "$pkg/usr/share" -type f -exec chmod 644 {} +
  # Its library dependencies, as dpkg-shlibdeps finds them (it wants a debian/control to read).
  mkdir -p "$work/shlibs/debian"
  printf 'Source: focustap\n\nPackage: focustap\nArchitecture: any\n' >"$work/shlibs/debian/control"
  local depends
  if depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$pkg/usr/bin/focustap" 2>"$work/shlibs.log"); then
    depends=${depends#shlibs:Depends=}
  elif ! readelf -d "$bin" | grep NEEDED | grep -qvE '\[(libc\.so\.6|libm\.so\.6|ld-linux[-a-z0-9_.]*)\]'; then
    # Another architecture's binary, whose libraries dpkg does not know here: one that needs only
    # glibc needs libc6 at the newest symbol version it uses.
    depends="libc6 (>= $(readelf --dyn-syms -W "$bin" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1))"
  else
    echo "skipped focustap_${version}_$2.deb: dpkg-shlibdeps: $(tail -n 1 "$work/shlibs.log")"
    return 0
  fi
  # The desktop libraries the helper opens at run time: without them it starts, and reads nothing
  # that needs them (--check names what is missing).
  local recommends
  recommends=$(grep -v '^#' src/platform/linux/dl/libraries.txt | awk 'NF { print $3 }' | sort -u |
    paste -sd, - | sed 's/,/, /g')
  cat >"$pkg/DEBIAN/control" <<EOF
Package: focustap
Version: $version
Architecture: $2
Maintainer: $maintainer
Installed-Size: $(du -sk --apparent-size "$pkg/usr" | cut -f1)
Depends: $depends
Recommends: $recommends
Section: utils
Priority: optional
Description: double taps of a modifier key and the focus context, for hosts
 A background helper that a host desktop application starts as a child and
 talks to over standard input and output, one JSON object per line. It
 reports double taps of one modifier key, pressed on its own, and the user's
 focus context: the frontmost application, its window, the window's title
 and document, the selected text and the page URL.
 .
 On X11 and on the Wayland compositors of GNOME, KDE and wlroots; GNOME users
 enable the included GNOME Shell extension.
EOF
  (cd "$pkg" && find usr -type f -exec md5sum {} + | sort -k2) >"$pkg/DEBIAN/md5sums"
  chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$dist/focustap_${version}_$2.deb" >/dev/null
  echo "deb: focustap_${version}_$2.deb"
}
deb linux-x64 amd64
deb linux-arm64 arm64
