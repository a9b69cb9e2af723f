#!/usr/bin/env bash
# Fills PREFIX with what the Windows cross-build links beyond mingw-w64 itself, built with the
# toolchain in cmake/mingw-w64-x86_64.cmake:
#   - utf8proc, from Debian's source package (fetched through apt with a private deb-src list,
#     so the machine's own apt setup is left alone);
#   - nlohmann-json, the build machine's headers and CMake package (header-only);
#   - GoogleTest, from Debian's /usr/src/googletest, where it is installed (for the tests).
# Needs `scripts/deps.sh windows-build` (or `windows`) first. What is in place already is kept.
#   scripts/windows-deps.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "${1:?usage: scripts/windows-deps.sh PREFIX}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

utf8proc() {
  # The version of the build machine's libutf8proc-dev, so that both builds share one Unicode.
  local version tarball src
  version=$(dpkg-query -W -f='${source:Version}' libutf8proc-dev 2>/dev/null || true)
  tarball=$(ls "$prefix"/src/utf8proc_*.orig.tar.gz 2>/dev/null | head -1 || true)
  if [ -z "$tarball" ]; then
    local apt=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
      -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root)
    mkdir -p "$work"/lists/partial "$work"/cache/archives/partial "$prefix/src"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
      "http://deb.debian.org/debian bookworm main" >"$work/sources.list"
    apt-get "${apt[@]}" -q update >/dev/null
    (cd "$prefix/src" && apt-get "${apt[@]}" -q source --download-only \
      "utf8proc${version:+=$version}" >/dev/null)
    tarball=$(ls "$prefix"/src/utf8proc_*.orig.tar.gz | head -1)
  fi
  tar -xzf "$tarball" -C "$work"
  src=$(ls -d "$work"/utf8proc-*/ | head -1)
  mkdir -p "$prefix"/include "$prefix"/lib/pkgconfig
  x86_64-w64-mingw32-gcc-posix -O2 -DUTF8PROC_STATIC -c "$src/utf8proc.c" -o "$work/utf8proc.o"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libutf8proc.a" "$work/utf8proc.o"
  cp "$src/utf8proc.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=$prefix
Name: libutf8proc
Description: UTF-8 processing (static, for Windows)
Version: ${version:-unknown}
Libs: -L\${prefix}/lib -lutf8proc
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
PC
}

nlohmann_json() {
  # Its package files compute their prefix from where they lie.
  mkdir -p "$prefix"/include "$prefix"/share/cmake
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
  rm -rf "$prefix/share/cmake/nlohmann_json"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

googletest() {
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
  nice -n 10 cmake --build "$work/gtest" -j2 >/dev/null
  cmake --install "$work/gtest" >/dev/null
}

[ -e "$prefix/lib/pkgconfig/libutf8proc.pc" ] || utf8proc
[ -e "$prefix/share/cmake/nlohmann_json" ] || nlohmann_json
if [ -d /usr/src/googletest ] && [ ! -e "$prefix/lib/libgtest.a" ]; then googletest; fi
