#!/bin/sh
# codesign_check.py against executables linked here by ld64.lld, as scripts/helper/macos.sh links
# the helper: a small program against a libSystem stub of our own (no SDK needed), signed ad hoc
# for arm64 and x86_64, joined into one universal file, stripped by llvm-strip; then broken copies.
#   tests/macos/codesign_test.sh [clang]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cc=${1:-clang}
ld=$(command -v ld64.lld || command -v ld64.lld-14 || true)
lipo=$(command -v llvm-lipo || command -v llvm-lipo-14 || true)
strip=$(command -v llvm-strip || command -v llvm-strip-14 || true)
if [ -z "$ld" ] || [ -z "$lipo" ] || [ -z "$strip" ]; then
  echo "codesign_test: skipped: needs ld64.lld, llvm-lipo and llvm-strip (apt-get install lld llvm)"
  exit 0
fi
check="/usr/bin/python3 $root/tests/macos/codesign_check.py"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/libSystem.tbd" <<'TBD'
--- !tapi-tbd
tbd-version:     4
targets:         [ arm64-macos, x86_64-macos ]
install-name:    '/usr/lib/libSystem.B.dylib'
current-version: 1319
exports:
  - targets:         [ arm64-macos, x86_64-macos ]
    symbols:         [ dyld_stub_binder, _write ]
...
TBD
# Big enough for several pages, so that a page in the middle can be broken.
cat >"$dir/main.c" <<'C'
long write(int, const void*, unsigned long);
static const char text[20000] = "signed\n";
int main(void) { return write(1, text, 7) == 7 ? 0 : 1; }
C
status=0
expect() {  # expect ok|FAILED WHAT FILE...
  want=$1 what=$2
  shift 2
  if out=$($check "$@"); then got=ok; else got=FAILED; fi
  if [ "$got" = "$want" ]; then
    echo "ok $what: $(echo "$out" | tail -n 1)"
  else
    echo "FAILED $what: expected $want, the checker said: $out"
    status=1
  fi
}
for arch in arm64 x86_64; do
  "$cc" --target=$arch-apple-macos11.0 -O2 -c "$dir/main.c" -o "$dir/$arch.o"
  "$ld" -arch $arch -platform_version macos 11.0 11.0 -L "$dir" -lSystem -adhoc_codesign \
    "$dir/$arch.o" -o "$dir/$arch"
  "$ld" -arch $arch -platform_version macos 11.0 11.0 -L "$dir" -lSystem -no_adhoc_codesign \
    "$dir/$arch.o" -o "$dir/$arch.unsigned"
  expect ok "signed $arch" "$dir/$arch"
  expect FAILED "unsigned $arch" "$dir/$arch.unsigned"
done
"$lipo" -create "$dir/arm64" "$dir/x86_64" -output "$dir/universal"
"$strip" -o "$dir/universal.stripped" "$dir/universal"
expect ok "universal, stripped" "$dir/universal.stripped"
# One byte changed in the second page (the constant data), and in the last slice's header.
cp "$dir/universal.stripped" "$dir/page"
printf 'X' | dd of="$dir/page" bs=1 seek=$(($(stat -c %s "$dir/page") - 6000)) conv=notrunc 2>/dev/null
expect FAILED "a changed page" "$dir/page"
cp "$dir/arm64" "$dir/header"
printf '\001' | dd of="$dir/header" bs=1 seek=24 conv=notrunc 2>/dev/null
expect FAILED "a changed header" "$dir/header"
exit $status
