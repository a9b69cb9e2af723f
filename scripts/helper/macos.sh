#!/usr/bin/env bash
# Builds the release helper for macOS: OUTDIR/focustap-<version>-darwin-<arch>, compiled with clang
# against a macOS SDK as tests/macos/sdk_check.sh does, stripped and ad hoc code-signed (the arm64
# kernel runs no unsigned code). On Linux: linked with ld64.lld, which signs, against the SDK that
# FOCUSTAP_MACOS_SDK names. On macOS: with Xcode's tools and SDK (xcrun), signed by codesign
# (scripts/helper/macos-toolchain.sh).
#
#   [FOCUSTAP_MACOS_SDK=/path/to/MacOSX.sdk] scripts/helper/macos.sh arm64|x64|universal OUTDIR
#
# Exit status 3, after one line saying why, when this machine cannot build it (no SDK, no clang or
# linker). FOCUSTAP_MACOS_LINK_SDK may name another root whose stubs the link uses.
# Work goes to build-release/darwin-<arch> (or $FOCUSTAP_RELEASE_BUILD/darwin-<arch>).
set -euo pipefail
arch=${1:?usage: macos.sh arm64|x64|universal OUTDIR}
outdir=${2:?usage: macos.sh arm64|x64|universal OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
skip() { echo "$*"; exit 3; }
case "$arch" in
arm64) slices=(arm64) ;;
x64) slices=(x86_64) ;;
universal) slices=(arm64 x86_64) ;;
*) echo "macos.sh: unknown architecture '$arch' (arm64, x64 or universal)" >&2; exit 2 ;;
esac
# shellcheck source=scripts/helper/macos-toolchain.sh
. "$here/macos-toolchain.sh"
[ -n "$sdk" ] || skip "$toolchain_missing"
[ -d "$sdk/usr/include" ] || skip "FOCUSTAP_MACOS_SDK=$sdk is not a macOS SDK (no usr/include)"
sdk=$(cd "$sdk" && pwd)
linksdk=$(cd "$linksdk" && pwd)
[ -e "$linksdk/usr/lib/libSystem.tbd" ] || skip "no usr/lib/libSystem.tbd in $linksdk"
[ -z "$toolchain_missing" ] || skip "$toolchain_missing"

utf8proc=$("$here/utf8proc-source.sh")
build=${FOCUSTAP_RELEASE_BUILD:-$repo/build-release}/darwin-$arch
mkdir -p "$build/include"
ln -sfn "$json_include/nlohmann" "$build/include/nlohmann"
ln -sfn "$utf8proc/utf8proc.h" "$build/include/utf8proc.h"

# The sources of the Apple configuration, as CMakeLists.txt lists them (the first
# focustap_platform list is the Apple one), and its frameworks: as sdk_check.sh reads them.
sources=$(awk '
  match($0, /^ *add_library\((focustap_utf8|focustap_core|focustap_platform) /) {
    name = $1; on = (count[name]++ == 0)
  }
  on { closes = /\)/; for (i = 1; i <= NF; i++) if ($i ~ /^src\//) { sub(/\)$/, "", $i); print $i } }
  on && closes { on = 0 }
' "$repo/CMakeLists.txt")
sources="$sources src/main.cpp"
frameworks=$(grep -o '"-framework [A-Za-z]*"' "$repo/CMakeLists.txt" | tr -d '"')
version=$(sed -n 's/^project(focustap VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")

outputs=()
for slice in "${slices[@]}"; do
  target="--target=$slice-apple-macos11.0"
  dir="$build/$slice"
  mkdir -p "$dir"
  objects=()
  common=("$target" -isysroot "$sdk" -stdlib=libc++ -Wall -Wextra -O2 -DNDEBUG -I "$repo/src"
    -isystem "$build/include" "-DFOCUSTAP_VERSION=\"$version\"")
  for src in $sources; do
    obj="$dir/$(echo "$src" | tr / _).o"
    case "$src" in
    *.mm) lang=(-x objective-c++ -fobjc-arc -std=c++20) ;;
    *) lang=(-x c++ -std=c++20) ;;
    esac
    "$cxx" "${common[@]}" "${lang[@]}" -c "$repo/$src" -o "$obj"
    objects+=("$obj")
  done
  "$cc" "$target" -isysroot "$sdk" -O2 -w -DUTF8PROC_STATIC -I "$utf8proc" -c "$utf8proc/utf8proc.c" \
    -o "$dir/utf8proc.o"
  signing=-Wl,-adhoc_codesign
  [ -z "$codesign" ] || signing=  # codesign signs below, once stripped
  # shellcheck disable=SC2086
  "$cxx" "$target" -isysroot "$linksdk" -stdlib=libc++ "${link_flags[@]}" \
    "${objects[@]}" "$dir/utf8proc.o" $frameworks -Wl,-dead_strip $signing \
    -o "$dir/focustap.unstripped"
  /usr/bin/python3 "$repo/tests/macos/sdk_imports.py" "$objdump" "$linksdk" "$dir/focustap.unstripped" \
    "$slice" >"$dir/imports.txt" || { cat "$dir/imports.txt" >&2; exit 1; }
  # llvm-strip writes the code directory again for the pages it changed; codesign_check.py below
  # checks that it did. Apple's strip leaves a signature that no longer matches: codesign signs
  # the stripped file again.
  "$strip" -o "$dir/focustap" "$dir/focustap.unstripped"
  [ -z "$codesign" ] || "$codesign" -s - -f "$dir/focustap"
  outputs+=("$dir/focustap")
done
mkdir -p "$outdir"
out=$outdir/focustap-$version-darwin-$arch
if [ ${#outputs[@]} -gt 1 ]; then
  "$lipo" -create "${outputs[@]}" -output "$out"
else
  cp "${outputs[0]}" "$out"
fi
/usr/bin/python3 "$repo/tests/macos/codesign_check.py" "$out" >/dev/null ||
  { /usr/bin/python3 "$repo/tests/macos/codesign_check.py" "$out" >&2; exit 1; }
[ -z "$codesign" ] || "$codesign" --verify --strict "$out" >&2
echo "$out"
