#!/usr/bin/env bash
# Builds the Apple configuration of the helper against a real macOS SDK, for arm64 and x86_64,
# with clang and ld64.lld, and checks what only a real SDK can tell on Linux:
#   - every file compiles against Apple's own headers, without a warning;
#   - the executable links against the SDK's stubs (.tbd), and every symbol it imports is bound to
#     a library that exports it (no flat or dynamic lookup);
#   - the numbers the core writes down in the platform's layouts are the SDK's
#     (tests/macos/sdk_constants.cpp, static_assert against the headers).
# Not part of ./test.sh: no Debian package carries an SDK. See "Building on macOS" in the README.
#
#   FOCUSTAP_MACOS_SDK=/path/to/MacOSX.sdk tests/macos/sdk_check.sh
#
# The SDK root holds usr/include, usr/lib (libSystem, libc++ and libobjc stubs) and
# System/Library/Frameworks. FOCUSTAP_MACOS_LINK_SDK may name another root whose stubs the link
# uses (headers of one release, stubs of another). utf8proc, which a Mac build links statically, is compiled from its
# Debian source package (apt-get source, with private package lists), or from the folder named
# by FOCUSTAP_UTF8PROC_SRC. Work goes to build-macos/ (or FOCUSTAP_SDK_BUILD).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sdk=${FOCUSTAP_MACOS_SDK:-}
if [ -z "$sdk" ]; then
  echo "sdk_check: skipped: FOCUSTAP_MACOS_SDK does not name a macOS SDK"
  exit 0
fi
sdk=$(cd "$sdk" && pwd)
linksdk=$(cd "${FOCUSTAP_MACOS_LINK_SDK:-$sdk}" && pwd)
for need in "$sdk/usr/include" "$sdk/System/Library/Frameworks/AppKit.framework" \
  "$linksdk/usr/lib/libSystem.tbd"; do
  [ -e "$need" ] || { echo "sdk_check: there is no $need" >&2; exit 1; }
done
out=${FOCUSTAP_SDK_BUILD:-$root/build-macos}
cxx=${CXX:-clang++}
ld=$(command -v ld64.lld || command -v ld64.lld-14 || true)
objdump=$(command -v llvm-objdump || command -v llvm-objdump-14 || true)
[ -n "$ld" ] || { echo "sdk_check: no ld64.lld (apt-get install lld)" >&2; exit 1; }
[ -n "$objdump" ] || { echo "sdk_check: no llvm-objdump (apt-get install llvm)" >&2; exit 1; }
mkdir -p "$out/include"

# Header-only and C dependencies, without the rest of /usr/include (it is Linux's).
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"
ln -sfn /usr/include/utf8proc.h "$out/include/utf8proc.h"
utf8proc=${FOCUSTAP_UTF8PROC_SRC:-}
if [ -z "$utf8proc" ]; then
  utf8proc=$(find "$out/utf8proc" -maxdepth 2 -name utf8proc.c -printf '%h\n' 2>/dev/null | head -n 1 || true)
fi
if [ -z "$utf8proc" ]; then
  # The system's own Debian sources, as source entries, in lists of our own.
  apt="$out/apt"
  mkdir -p "$apt/lists/partial" "$apt/sources" "$out/utf8proc"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt/sources/$(basename "$f")"
  done
  [ -e /etc/apt/sources.list ] && sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list"
  opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
  touch "$apt/sources.list"
  apt-get -q "${opts[@]}" update >/dev/null
  (cd "$out/utf8proc" && apt-get -q "${opts[@]}" source --download-only utf8proc >/dev/null &&
    tar -xf utf8proc_*.orig.tar.*)
  utf8proc=$(find "$out/utf8proc" -maxdepth 2 -name utf8proc.c -printf '%h\n' | head -n 1)
fi
[ -f "$utf8proc/utf8proc.c" ] || { echo "sdk_check: no utf8proc.c in '$utf8proc'" >&2; exit 1; }

# The sources of the Apple configuration, as CMakeLists.txt lists them: the libraries the helper
# links (the first focustap_platform list is the Apple one) and its main.
sources=$(awk '
  match($0, /^ *add_library\((focustap_utf8|focustap_core|focustap_platform) /) {
    name = $1; on = (count[name]++ == 0)
  }
  on { closes = /\)/; for (i = 1; i <= NF; i++) if ($i ~ /^src\//) { sub(/\)$/, "", $i); print $i } }
  on && closes { on = 0 }
' "$root/CMakeLists.txt")
sources="$sources src/main.cpp"
frameworks=$(grep -o '"-framework [A-Za-z]*"' "$root/CMakeLists.txt" | tr -d '"')
version=$(sed -n 's/^project(focustap VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

status=0
for arch in arm64 x86_64; do
  target="--target=$arch-apple-macos12.0"
  dir="$out/$arch"
  mkdir -p "$dir"
  objects=()
  common=("$target" -isysroot "$sdk" -stdlib=libc++ -Wall -Wextra -Werror -O2 -I "$root/src"
    -isystem "$out/include" "-DFOCUSTAP_VERSION=\"$version\"")
  for src in $sources tests/macos/sdk_constants.cpp; do
    obj="$dir/$(echo "$src" | tr / _).o"
    case "$src" in
    *.mm) lang=(-x objective-c++ -fobjc-arc -std=c++20) ;;
    *) lang=(-x c++ -std=c++20) ;;
    esac
    "$cxx" "${common[@]}" "${lang[@]}" -c "$root/$src" -o "$obj" || { status=1; continue; }
    [ "$src" = tests/macos/sdk_constants.cpp ] || objects+=("$obj")
  done
  clang "$target" -isysroot "$sdk" -O2 -w -I "$utf8proc" -c "$utf8proc/utf8proc.c" -o "$dir/utf8proc.o"
  # shellcheck disable=SC2086
  # -mlinker-version: clang passes -platform_version, which ld64.lld requires, only to a new ld64.
  if ! "$cxx" "$target" -isysroot "$linksdk" -stdlib=libc++ --ld-path="$ld" -mlinker-version=711 \
    "${objects[@]}" "$dir/utf8proc.o" \
    $frameworks -o "$dir/focustap"; then
    echo "FAILED link $arch"
    status=1
    continue
  fi
  if /usr/bin/python3 "$root/tests/macos/sdk_imports.py" "$objdump" "$linksdk" "$dir/focustap" "$arch"; then
    echo "ok $arch: compiled, linked, every import bound"
  else
    echo "FAILED imports $arch"
    status=1
  fi
done
exit $status
