#!/usr/bin/env bash
# Prints the folder of utf8proc's source (utf8proc.c), for a helper that links it statically,
# fetched once per machine into $FOCUSTAP_SYSROOT_CACHE/utf8proc: on Linux the same release as
# this machine's libutf8proc-dev, from Debian's source package with private package lists
# (default cache /var/cache/focustap-sysroot); on macOS the source that Homebrew builds its
# utf8proc from (default cache ~/Library/Caches/focustap). FOCUSTAP_UTF8PROC_SRC names a folder to
# use instead.
set -euo pipefail
if [ -n "${FOCUSTAP_UTF8PROC_SRC:-}" ]; then
  echo "$FOCUSTAP_UTF8PROC_SRC"
  exit 0
fi
darwin=false
[ "$(uname -s)" = Darwin ] && darwin=true
if $darwin; then
  out=${FOCUSTAP_SYSROOT_CACHE:-$HOME/Library/Caches/focustap}/utf8proc
else
  out=${FOCUSTAP_SYSROOT_CACHE:-/var/cache/focustap-sysroot}/utf8proc
fi
found() { find "$out/src" -maxdepth 2 -name utf8proc.c 2>/dev/null | head -n 1 | sed 's|/utf8proc\.c$||'; }
dir=$(found || true)
if [ -z "$dir" ] && $darwin; then
  rm -rf "$out"
  mkdir -p "$out/src"
  brew fetch --quiet --build-from-source --formula utf8proc >/dev/null
  tar -xf "$(brew --cache --build-from-source --formula utf8proc)" -C "$out/src"
  dir=$(found || true)
elif [ -z "$dir" ]; then
  apt="$out/apt"
  rm -rf "$out"
  mkdir -p "$apt/lists/partial" "$apt/sources" "$out/src"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt/sources/$(basename "$f")"
  done
  touch "$apt/sources.list"
  [ -e /etc/apt/sources.list ] && sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list"
  opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
  apt-get -q "${opts[@]}" update >/dev/null
  version=$(dpkg-query -W -f='${Version}' libutf8proc-dev 2>/dev/null || true)
  (cd "$out/src" && apt-get -q "${opts[@]}" source --download-only "utf8proc${version:+=$version}" >/dev/null &&
    tar -xf utf8proc_*.orig.tar.*)
  rm -rf "$apt"
  dir=$(found || true)
fi
[ -f "$dir/utf8proc.c" ] || { echo "utf8proc-source.sh: no utf8proc.c in '$out/src'" >&2; exit 1; }
echo "$dir"
