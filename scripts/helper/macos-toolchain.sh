# shellcheck shell=bash disable=SC2034
# Sourced by scripts/helper/macos.sh and tests/macos/sdk_check.sh (bash): the SDK and the tools
# that build the macOS helper.
#   On macOS: Xcode's, through xcrun: clang, Apple's ld, strip, lipo and objdump, and codesign,
#     which signs ad hoc after strip; the SDK is xcrun's unless FOCUSTAP_MACOS_SDK names one.
#   Elsewhere: clang with ld64.lld, which signs ad hoc as it links, and LLVM's strip, lipo and
#     objdump; FOCUSTAP_MACOS_SDK must name an SDK.
# Sets sdk, linksdk (FOCUSTAP_MACOS_LINK_SDK, or sdk), cxx, cc, link_flags (an array), objdump,
# strip, lipo, codesign (empty where the linker signs) and json_include (the folder that holds
# nlohmann/json.hpp); toolchain_missing is one line saying what is missing, or empty.
toolchain_missing=
sdk=${FOCUSTAP_MACOS_SDK:-}
if [ "$(uname -s)" = Darwin ]; then
  [ -n "$sdk" ] || sdk=$(xcrun --sdk macosx --show-sdk-path 2>/dev/null || true)
  cxx=${CXX:-$(xcrun -f clang++ 2>/dev/null || true)}
  cc=$(xcrun -f clang 2>/dev/null || true)
  objdump=$(xcrun -f objdump 2>/dev/null || xcrun -f llvm-objdump 2>/dev/null || true)
  strip=$(xcrun -f strip 2>/dev/null || true)
  lipo=$(xcrun -f lipo 2>/dev/null || true)
  codesign=$(command -v codesign || true)
  # Bind and lazy-bind tables rather than chained fixups, whatever the deployment target: the
  # import check reads those tables.
  link_flags=('-Wl,-no_fixup_chains')
  [ -n "$sdk" ] || toolchain_missing="no macOS SDK (xcode-select --install)"
  [ -n "$cxx" ] && [ -n "$cc" ] && [ -n "$objdump" ] && [ -n "$strip" ] && [ -n "$lipo" ] &&
    [ -n "$codesign" ] || toolchain_missing="no clang, objdump, strip, lipo or codesign from xcrun (xcode-select --install)"
else
  cxx=${CXX:-clang++}
  cc=clang
  ld=$(command -v ld64.lld || command -v ld64.lld-14 || true)
  objdump=$(command -v llvm-objdump || command -v llvm-objdump-14 || true)
  strip=$(command -v llvm-strip || command -v llvm-strip-14 || true)
  lipo=$(command -v llvm-lipo || command -v llvm-lipo-14 || true)
  codesign=
  # -mlinker-version: clang passes -platform_version, which ld64.lld requires, only to a new ld64.
  link_flags=(--ld-path="$ld" -mlinker-version=711)
  if [ -z "$sdk" ]; then
    toolchain_missing="FOCUSTAP_MACOS_SDK does not name a macOS SDK (none is shipped with Debian)"
  elif ! command -v "$cxx" >/dev/null || ! command -v "$cc" >/dev/null; then
    toolchain_missing="no $cxx (apt-get install clang)"
  elif [ -z "$ld" ]; then
    toolchain_missing="no ld64.lld (apt-get install lld)"
  elif [ -z "$objdump" ] || [ -z "$strip" ] || [ -z "$lipo" ]; then
    toolchain_missing="no llvm-objdump, llvm-strip or llvm-lipo (apt-get install llvm)"
  fi
fi
linksdk=${FOCUSTAP_MACOS_LINK_SDK:-$sdk}
# nlohmann/json: pkg-config's (Debian's /usr/include, Homebrew's prefix), else Homebrew's own.
json_include=$(pkg-config --variable=includedir nlohmann_json 2>/dev/null || true)
[ -f "$json_include/nlohmann/json.hpp" ] || json_include=/usr/include
if [ ! -f "$json_include/nlohmann/json.hpp" ] && command -v brew >/dev/null; then
  json_include=$(brew --prefix nlohmann-json 2>/dev/null || true)/include
fi
if [ -z "$toolchain_missing" ] && [ ! -f "$json_include/nlohmann/json.hpp" ]; then
  toolchain_missing="no nlohmann/json.hpp (apt-get install nlohmann-json3-dev, or brew install nlohmann-json)"
fi
