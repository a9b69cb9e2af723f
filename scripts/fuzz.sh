#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 30) from the seed corpora in fuzz/corpus. What a run adds to a
# corpus goes to build-fuzz/found/TARGET; fuzz/corpus is left as it is. A crash, leak or sanitizer
# report ends the run with its input saved as build-fuzz/crash-* and a non-zero exit.
#   scripts/fuzz.sh            about a minute in all, as ./test.sh runs it
#   scripts/fuzz.sh 3600       an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFOCUSTAP_FUZZ=ON -DFOCUSTAP_TESTS=OFF -DFOCUSTAP_BENCH=OFF >/dev/null
cmake --build build-fuzz --target intake_fuzz snapshot_fuzz sway_tree_fuzz
cd build-fuzz
for target in intake snapshot sway_tree; do
  mkdir -p "found/$target"
  status=0
  "fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 "found/$target" "../fuzz/corpus/$target" >"$target.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$target.log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$target.log")
  echo "$target: ${runs:-?} inputs in ${seconds}s, peak RSS ${rss:-?} MB, exit $status"
  if [ "$status" -ne 0 ]; then
    grep -A40 -E '^==[0-9]+==' "$target.log" | head -60
    exit 1
  fi
done
