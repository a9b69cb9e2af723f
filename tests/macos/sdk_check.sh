#!/usr/bin/env bash
# Builds the Apple configuration of the helper against a real macOS SDK, for arm64 and x86_64,
# and checks what a compile of the backend against our own declarations cannot tell:
#   - every file compiles against Apple's own headers, without a warning;
#   - the executable links against the SDK's stubs (.tbd), and every symbol it imports is bound to
#     a library that exports it (no flat or dynamic lookup);
#   - the numbers the core writes down in the platform's layouts are the SDK's
#     (tests/macos/sdk_constants.cpp, static_assert against the headers).
# On Linux with clang and ld64.lld, against the SDK that FOCUSTAP_MACOS_SDK names (not part of
# ./test.sh: no Debian package carries an SDK); on macOS with Xcode's tools and SDK (xcrun), or the
# one FOCUSTAP_MACOS_SDK names (scripts/helper/macos-toolchain.sh). See "Building on macOS" in the
# README.
#
#   [FOCUSTAP_MACOS_SDK=/path/to/MacOSX.sdk] tests/macos/sdk_check.sh
#
# The SDK root holds usr/include, usr/lib (libSystem, libc++ and libobjc stubs) and
# System/Library/Frameworks. FOCUSTAP_MACOS_LINK_SDK may name another root whose stubs the link
# uses (headers of one release, stubs of another). utf8proc, which a Mac build links statically,
# is compiled from its source (scripts/helper/utf8proc-source.sh: Debian's source package, or
# Homebrew's on macOS), or from the folder named by FOCUSTAP_UTF8PROC_SRC. Work goes to
# build-macos/ (or FOCUSTAP_SDK_BUILD).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/helper/macos-toolchain.sh
. "$root/scripts/helper/macos-toolchain.sh"
if [ -z "$sdk" ]; then
  echo "sdk_check: skipped: $toolchain_missing"
  exit 0
fi
[ -z "$toolchain_missing" ] || { echo "sdk_check: $toolchain_missing" >&2; exit 1; }
sdk=$(cd "$sdk" && pwd)
linksdk=$(cd "$linksdk" && pwd)
for need in "$sdk/usr/include" "$sdk/System/Library/Frameworks/AppKit.framework" \
  "$linksdk/usr/lib/libSystem.tbd"; do
  [ -e "$need" ] || { echo "sdk_check: there is no $need" >&2; exit 1; }
done
out=${FOCUSTAP_SDK_BUILD:-$root/build-macos}
mkdir -p "$out/include"

# Header-only and C dependencies, without the rest of the system's include folder (on Linux, it
# is Linux's).
utf8proc=$("$root/scripts/helper/utf8proc-source.sh")
[ -f "$utf8proc/utf8proc.c" ] || { echo "sdk_check: no utf8proc.c in '$utf8proc'" >&2; exit 1; }
ln -sfn "$json_include/nlohmann" "$out/include/nlohmann"
ln -sfn "$utf8proc/utf8proc.h" "$out/include/utf8proc.h"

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
  "$cc" "$target" -isysroot "$sdk" -O2 -w -I "$utf8proc" -c "$utf8proc/utf8proc.c" -o "$dir/utf8proc.o"
  # shellcheck disable=SC2086
  if ! "$cxx" "$target" -isysroot "$linksdk" -stdlib=libc++ "${link_flags[@]}" \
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
