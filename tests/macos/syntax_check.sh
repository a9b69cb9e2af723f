#!/bin/sh
# Compiles every file of the macOS backend with clang on a machine without Apple's SDK, against
# the documented declarations in tests/macos/include: C++ as C++20, Objective-C++ with ARC.
#   tests/macos/syntax_check.sh [clang++]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${1:-clang++}
status=0
for f in "$root"/src/platform/macos/*.cpp "$root"/src/platform/macos/*.mm; do
  case "$f" in
  *.mm) lang="-x objective-c++ -fobjc-arc -fobjc-runtime=macosx-11.0" ;;
  *) lang="-x c++" ;;
  esac
  # shellcheck disable=SC2086
  if "$cxx" -fsyntax-only -std=c++20 -Wall -Wextra -Werror $lang \
    -isystem "$root/tests/macos/include" -I "$root/src" "$f"; then
    echo "ok ${f#"$root"/}"
  else
    echo "FAILED ${f#"$root"/}"
    status=1
  fi
done
exit $status
