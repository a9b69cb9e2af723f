#!/usr/bin/env bash
# Builds the helper and its tests with sanitizers and runs them:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer: unit, process and end-to-end tests
#               but the real applications' (memory errors, leaks and undefined behaviour, the Linux
#               backend included)
#   build-tsan  ThreadSanitizer: unit and process tests (the reader thread and the main loop).
#               GLib synchronises its own threads in ways ThreadSanitizer cannot see, so the
#               desktop tests, where GLib's D-Bus thread runs, would report races that are none.
# Any report fails the test that caused it. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
build() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOCUSTAP_TESTS=ON \
    -DFOCUSTAP_BENCH=OFF -DFOCUSTAP_SANITIZE="$2" >/dev/null
  cmake --build "$1"
}
# Whole allocation stacks, so that the suppressions can name the library function that leaks.
export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=second_deadlock_stack=1
build build-asan address,undefined
# Not the real applications: with whole stacks taken at every allocation the helper's own calls
# slow down enough that LibreOffice's first snapshot misses its first-contact budget; their memory
# is checked through the same code paths by e2e_atspi (GTK fixtures, Chromium).
ctest --test-dir build-asan --output-on-failure -E '^e2e_apps$' "$@"
build build-tsan thread
ctest --test-dir build-tsan --output-on-failure -R '^(unit|process|linux_unit)$' "$@"
