#!/usr/bin/env bash
# The desktop integration with nothing installed system-wide: the gdk-pixbuf
# loader and the image/x-zeq MIME type registered for the test alone, images
# loaded through GdkPixbuf from Debian's python3 (by file and incrementally)
# against zeq decode, damaged files and a bomb refused with an error, the
# module's exports, and the thumbnailer entry's Exec line run once.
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
/usr/bin/python3 "$root/tests/desktop/pixbuf_loader_test.py" "$build"
