#!/bin/sh
# The macOS release helper (scripts/helper/macos.sh) when FOCUSTAP_MACOS_SDK names an SDK: one
# universal file whose every slice links, binds each import (sdk_imports.py) and carries an ad hoc
# signature whose hashes match its pages (codesign_check.py). Exit 77 (skipped) without an SDK.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build-release/test
mkdir -p "$out"
status=0
"$root/scripts/helper/macos.sh" universal "$out" >"$out.macos.log" 2>&1 || status=$?
if [ $status -eq 3 ]; then
  echo "darwin-universal: skipped: $(cat "$out.macos.log")"
  exit 77
fi
[ $status -eq 0 ] || { cat "$out.macos.log"; exit 1; }
binary=$(tail -n 1 "$out.macos.log")
file "$binary" | grep -q 'universal binary with 2 architectures' || { file "$binary"; exit 1; }
/usr/bin/python3 "$root/tests/macos/codesign_check.py" "$binary"
