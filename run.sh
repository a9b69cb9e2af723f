#!/usr/bin/env bash
# Installs what is missing, builds the helper and starts it, talking over this terminal.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target focustap >/dev/null
exec build/focustap
