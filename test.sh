#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOCUSTAP_TESTS=ON -DFOCUSTAP_BENCH=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure "$@"
