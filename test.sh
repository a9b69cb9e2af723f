#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. unit, process and end-to-end tests through ctest (arguments go to this ctest run), among
#      them scripts/release.sh and its packages installed as hosts install them (e2e_clients)
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer, and the unit and process
#      tests under ThreadSanitizer (scripts/sanitize.sh)
#   3. each fuzz target for 30 seconds (scripts/fuzz.sh)
# FOCUSTAP_QUICK=1 runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOCUSTAP_TESTS=ON -DFOCUSTAP_BENCH=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure "$@"
if [ "${FOCUSTAP_QUICK:-0}" != 1 ]; then
  scripts/sanitize.sh
  scripts/fuzz.sh 30
fi
