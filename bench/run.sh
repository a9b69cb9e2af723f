#!/usr/bin/env bash
# Whole-process figures on a private Xvfb desktop, printed as one Markdown table (see run.py).
# Run after ./test.sh, which installs the packages; this fetches the npm package get-windows
# into build/bench-npm for the comparison. Then the micro-benchmarks of the core.
#   bench/run.sh            the full run (about five minutes)
#   bench/run.sh --quick    fewer repetitions
#   bench/run.sh --sections idle,apps --out docs/bench
#                           some sections (see run.py); the table, raw times, plots and the
#                           micro-benchmarks' table written into docs/bench
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOCUSTAP_BENCH=ON >/dev/null
cmake --build build --target focustap waker core_bench fake_evdev
if [ ! -d build/bench-npm/node_modules/get-windows ]; then
  mkdir -p build/bench-npm
  echo '{"private":true,"type":"module"}' >build/bench-npm/package.json
  # Its Linux code is JavaScript over xprop and xwininfo; the native part is for macOS/Windows.
  (cd build/bench-npm && npm install --no-audit --no-fund --ignore-scripts get-windows@9.3.0 >/dev/null)
fi
/usr/bin/python3 bench/run.py "$@"
echo
# With --out DIR, the micro-benchmarks' table goes beside the run's other files too.
out=
prev=
for arg in "$@"; do
  [ "$prev" = --out ] && out=$arg
  prev=$arg
done
if [ -n "$out" ]; then
  build/bench/core_bench --benchmark_min_time=0.2 2>/dev/null | tee "$out/core_bench.txt"
else
  build/bench/core_bench --benchmark_min_time=0.2 2>/dev/null
fi
