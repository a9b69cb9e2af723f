#!/bin/sh
# Compiles, syntax only, with clang on a machine without Apple's SDK:
#   - every file of the macOS backend against the documented declarations in tests/macos/include:
#     C++ as C++20, Objective-C++ with ARC;
#   - every other source that CMake builds on Apple (the core, sim, main, the unit and process
#     tests, the benchmarks) as macOS code: __APPLE__ defined and Linux's macros not, Linux's own
#     headers and GoogleTest's and Google Benchmark's, with what macOS lacks made to fail
#     (tests/macos/darwin_lacks.h, and <malloc.h> in tests/macos/include).
#   tests/macos/syntax_check.sh [clang++]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${1:-clang++}
# As many compilers at once as there are processors; each file's messages are printed in order.
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
n=0
check() { # file flags...
  f=$1
  shift
  n=$((n + 1))
  (
    if "$cxx" -fsyntax-only -std=c++20 -Wall -Wextra -Werror "$@" \
      -isystem "$root/tests/macos/include" -I "$root/src" "$f" >"$out/$n.log" 2>&1; then
      echo "ok ${f#"$root"/}" >>"$out/$n.log"
    else
      echo "FAILED ${f#"$root"/}" >>"$out/$n.log"
      : >"$out/$n.failed"
    fi
  ) &
  [ $((n % jobs)) -ne 0 ] || wait
}
for f in "$root"/src/platform/macos/*.cpp "$root"/src/platform/macos/*.mm; do
  case "$f" in
  *.mm) check "$f" -x objective-c++ -fobjc-arc -fobjc-runtime=macosx-11.0 ;;
  *) check "$f" -x c++ ;;
  esac
done
for f in "$root"/src/main.cpp "$root"/src/context/*.cpp "$root"/src/detector/*.cpp \
  "$root"/src/host/*.cpp "$root"/src/platform/utf8.cpp "$root"/src/platform/input_state.cpp \
  "$root"/src/platform/sim/*.cpp "$root"/src/platform/posix/*.cpp "$root"/tests/*.cpp \
  "$root"/bench/*.cpp; do
  check "$f" -x c++ -D__APPLE__ -D__MACH__ -U__linux__ -U__linux -Ulinux -U__gnu_linux__ \
    -U__unix__ -U__unix -Uunix -include "$root/tests/macos/darwin_lacks.h" \
    '-DFOCUSTAP_BIN="focustap"' '-DFOCUSTAP_VERSION="0"'
done
wait
status=0
i=1
while [ $i -le $n ]; do
  cat "$out/$i.log"
  [ ! -e "$out/$i.failed" ] || status=1
  i=$((i + 1))
done
exit $status
