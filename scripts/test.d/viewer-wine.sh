#!/usr/bin/env bash
# The Windows build, cross-compiled with MinGW-w64 and run under Wine on a
# private X server, in a throw-away Wine prefix:
#  - the lite program holds none of the encoding half;
#  - the Windows decoder gives the Linux decoder's pixels byte for byte, also
#    when the caller left the x87 unit at 53-bit precision or rounding down;
#  - floating-point traps end in each flavour's report and exit code;
#  - the "Wavelet" window shows the image and closing it gives exit 0;
#  - with no image file, or one that makes the decoder overflow, the report
#    box appears ("Error" / "Anwendungsfehler") and dismissing it gives 217 / 1.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
win=${BUILD_WIN:-$root/build-win}
source "$root/tests/viewer/window_lib.sh"

for tool in x86_64-w64-mingw32-g++ wine wineserver Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "viewer-wine: $tool is missing (./scripts/install-deps)"; exit 1; }
done
[ -x "$build/viewer/viewer_decode_raw" ] || { echo "viewer-wine: build the native tree first"; exit 1; }

echo "-- cross-building into $win"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVE_BUILD_TOOLS=OFF >/dev/null || exit 1
cmake --build "$win" -j2 --target waveview waveview-lite viewer_decode_raw viewer_trap_probe wave ||
  exit 1

if bash "$VIEWER_TESTS/lite_symbols.sh" x86_64-w64-mingw32-nm "$win/wave/libwave.a" \
  "$win/waveview-lite.exe" "$win/waveview.exe" "$win/wave/libwave_decode.a" \
  "$win/viewer/libviewer_core.a" "$win/viewer/libviewer_native.a" >"$WORK/symbols.txt"; then
  ok "symbols: $(cat "$WORK/symbols.txt")"
else
  bad "symbols: $(cat "$WORK/symbols.txt")"
fi

start_xvfb || exit 1
build_wmclose || exit 1
echo "-- new Wine prefix"
export WINEPREFIX=$WORK/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
# A persistent server, started once the prefix is complete, so that each
# program starts in a fraction of a second.
wineserver -f -p >/dev/null 2>&1 &
WINESERVER_PID=$!

# Samples: the bundled one, plus grey, odd-sized and level-0 images made from
# the same photograph when the zeq tool is there.
mkdir -p "$WORK/colour" "$WORK/none" "$WORK/made"
samples=("$root/samples/zeqtest.zeq")
cp "$root/samples/zeqtest.zeq" "$WORK/colour/zeqtest.zeq"
if [ -x "$build/zeq" ]; then
  /usr/bin/convert "$root/samples/astronaut.png" -crop 101x77+140+60 +repage "$WORK/odd.png"
  "$build/zeq" encode --grey --levels 3 "$root/samples/astronaut.png" "$WORK/made/grey3.zeq" >/dev/null &&
    samples+=("$WORK/made/grey3.zeq")
  "$build/zeq" encode --levels 2 --bits 6,5,5 "$WORK/odd.png" "$WORK/made/odd2.zeq" >/dev/null &&
    samples+=("$WORK/made/odd2.zeq")
  "$build/zeq" encode --grey --levels 0 "$WORK/odd.png" "$WORK/made/grey0.zeq" >/dev/null &&
    samples+=("$WORK/made/grey0.zeq")
  "$build/zeq" encode --levels 6 --bits 4 "$root/samples/astronaut.png" "$WORK/made/colour6.zeq" >/dev/null &&
    samples+=("$WORK/made/colour6.zeq")
fi

echo "-- decoding under Wine"
for s in "${samples[@]}"; do
  name=$(basename "$s" .zeq)
  cp "$s" "$WORK/$name.zeq"
  "$build/viewer/viewer_decode_raw" "$WORK/$name.zeq" "$WORK/$name.linux" >/dev/null ||
    { bad "decode $name on Linux"; continue; }
  for mode in "--caller-fpu=64" "--caller-fpu=53" "--caller-fpu=53down" "--lite --caller-fpu=53"; do
    rm -f "$WORK/$name.win"
    # shellcheck disable=SC2086
    if (cd "$WORK" && wine "$win/viewer/viewer_decode_raw.exe" $mode "$name.zeq" "$name.win" >/dev/null 2>"$WORK/decode.err") &&
      cmp -s "$WORK/$name.linux" "$WORK/$name.win"; then
      ok "decode $name ($mode): Windows pixels equal Linux pixels"
    else
      bad "decode $name ($mode): $(tr -d '\r' <"$WORK/decode.err") $(cmp "$WORK/$name.linux" "$WORK/$name.win" 2>&1 | head -1)"
    fi
  done
done

echo "-- traps under Wine"
if bash "$VIEWER_TESTS/traps.sh" wine "$win/viewer/viewer_trap_probe.exe" >"$WORK/traps.txt"; then
  ok "traps: $(grep -c '^ok' "$WORK/traps.txt") reports with their exit codes"
else
  bad "traps:"; cat "$WORK/traps.txt"
fi

echo "-- windows under Wine"
# The system metrics make the client about the image's size: Wine's caption
# and border give one row less.
size_about() {  # size_about W H
  local s w h
  s=$(client_size); w=${s%x*}; h=${s#*x}
  [ -n "$w" ] && [ $((w - $1)) -ge -1 ] && [ $((w - $1)) -le 1 ] &&
    [ $((h - $2)) -ge -1 ] && [ $((h - $2)) -le 1 ]
}
shot_near() { shot_matches "$1" "$2" "$3" "$4" near; }
"$build/viewer/viewer_decode_raw" --rgb "$WORK/colour/zeqtest.zeq" "$WORK/expected.rgb" >"$WORK/expected.txt"
read -r W H _ <"$WORK/expected.txt"
for prog in waveview waveview-lite; do
  (cd "$WORK/colour" && exec wine "$win/$prog.exe") >/dev/null 2>&1 &
  pid=$!
  if ! poll 60 find_window Wavelet; then bad "$prog.exe: no window"; kill "$pid"; continue; fi
  if ! poll 10 size_about "$W" "$H"; then bad "$prog.exe: client $(client_size), image ${W}x$H"; kill "$pid"; continue; fi
  shown=$(client_size)
  if ! poll 20 shot_near "$prog-wine" "$WORK/expected.rgb" "$W" "$H"; then
    bad "$prog.exe: pixels: $(cat "$WORK/$prog-wine.txt")"; kill "$pid"; continue
  fi
  # Wine acts on input only seconds after the window appears under the
  # viewer's paced loop: keep closing until it goes.
  end=$((SECONDS + 40))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do
    "$WORK/wmclose" "$WID" 2>/dev/null
    poll 3 bash -c "! kill -0 $pid 2>/dev/null"
  done
  wait_exit "$pid" 5
  [ "$RC" = 0 ] && ok "$prog.exe: window $shown for ${W}x$H, pixels, exit 0 after close" ||
    bad "$prog.exe: exit $RC after close"
done

# A 1 x 1 grey image whose one code, 255, has the scale 1e-307: dequantising
# it overflows a double, and the overflow trap ends the program.
mkdir -p "$WORK/overflow"
python3 -c "
import struct, sys
header = b'ZEQ' + struct.pack('<HHBB3I3I3B', 1, 1, 8, 0, 1, 0, 0, 1, 0, 0, 8, 8, 8)
sys.stdout.buffer.write(header + struct.pack('<2d', 1e-307, 1e-307) + bytes([2, 255]))" \
  >"$WORK/overflow/zeqtest.zeq"
for case in "none waveview Error 217" "none waveview-lite Anwendungsfehler 1" \
  "overflow waveview Error 217" "overflow waveview-lite Anwendungsfehler 1"; do
  read -r dir prog caption want <<<"$case"
  (cd "$WORK/$dir" && exec wine "$win/$prog.exe") >/dev/null 2>&1 &
  pid=$!
  if ! poll 60 find_window "$caption"; then bad "$prog.exe, $dir: no \"$caption\" box"; kill "$pid"; continue; fi
  import -window "$WID" "$WORK/$prog-$dir-box.png" 2>/dev/null
  press_return_until_gone "$pid"
  wait_exit "$pid" 10
  [ "$RC" = "$want" ] && ok "$prog.exe, $dir: \"$caption\" box, exit $RC after Return" ||
    bad "$prog.exe, $dir: exit $RC (want $want)"
done

echo "viewer-wine: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
