#!/usr/bin/env bash
# The desktop integration with nothing installed system-wide: cmake --install
# into a temporary prefix puts the loader, the MIME file and the thumbnailer
# entry where gdk-pixbuf and shared-mime-info look under a prefix; then the
# installed loader and image/x-zeq are registered for the test alone, images
# load through GdkPixbuf from Debian's python3 (by file and incrementally)
# against zeq decode, damaged files and a bomb are refused with an error, the
# module exports its interface alone, and the thumbnailer's Exec line runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
"$root/scripts/install-deps" desktop
# The main build makes the loader when gdk-pixbuf's headers were there when
# it was configured; configure again on a machine that has just got them.
if ! grep -q '^GDK_PIXBUF_FOUND:INTERNAL=1' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target pixbufloader-zeq zeq

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# The desktop component alone: the stage builds no more than it needs.
cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null
# gdk-pixbuf's loader folder, relative to its own prefix.
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
loaders=${moduledir#"$(pkg-config --variable=prefix gdk-pixbuf-2.0)"/}
status=0
for f in "$loaders/libpixbufloader-zeq.so" share/mime/packages/zeq-mime.xml \
  share/thumbnailers/zeq.thumbnailer; do
  if [ -f "$prefix/$f" ]; then echo "desktop: installed PREFIX/$f"; else
    echo "desktop: PREFIX/$f is missing after cmake --install"
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1

WAVE_PIXBUF_LOADER=$prefix/$loaders/libpixbufloader-zeq.so \
  WAVE_MIME_XML=$prefix/share/mime/packages/zeq-mime.xml \
  WAVE_THUMBNAILER=$prefix/share/thumbnailers/zeq.thumbnailer \
  /usr/bin/python3 "$root/tests/desktop/pixbuf_loader_test.py" "$build"
