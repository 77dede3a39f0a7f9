#!/usr/bin/env bash
# The native viewers on a private X server (Xvfb): the "Wavelet" window at
# the image's size shows the decoded pixels exactly, a resize stretches
# them, closing gives exit 0; a grey image and an unknown pixel type; with
# no image file the report box appears and dismissing it gives 217 (lite: 1).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
source "$root/tests/viewer/window_lib.sh"

for p in waveview waveview-lite viewer/viewer_decode_raw; do
  [ -x "$build/$p" ] || { echo "viewer-x11: $build/$p is missing (build first)"; exit 1; }
done
start_xvfb || exit 1
build_wmclose || exit 1

# The images: the bundled sample, a grey one and an odd-sized colour one
# made from the same photograph when the zeq tool is there, and a header
# with an unknown pixel type (16) of 50 x 40.
mkdir -p "$WORK/colour" "$WORK/grey" "$WORK/odd" "$WORK/unknown" "$WORK/none"
cp "$root/samples/zeqtest.zeq" "$WORK/colour/zeqtest.zeq"
if [ -x "$build/zeq" ]; then
  "$build/zeq" encode --grey --levels 3 --bits 8 "$root/samples/astronaut.png" "$WORK/grey/zeqtest.zeq" >/dev/null
  /usr/bin/convert "$root/samples/astronaut.png" -crop 101x77+140+60 +repage "$WORK/odd.png"
  "$build/zeq" encode --levels 2 "$WORK/odd.png" "$WORK/odd/zeqtest.zeq" >/dev/null
fi
python3 -c "import struct,sys; sys.stdout.buffer.write(b'ZEQ' + struct.pack('<HHBB', 50, 40, 16, 0) + bytes(27))" \
  >"$WORK/unknown/zeqtest.zeq"

# window_test NAME PROGRAM DIR: window, size, pixels, 2x resize, close.
window_test() {
  local name=$1 prog=$2 dir=$3 info w h pid
  info=$("$build/viewer/viewer_decode_raw" --rgb "$dir/zeqtest.zeq" "$WORK/$name.rgb") ||
    { bad "$name: the sample does not decode"; return; }
  read -r w h _ <<<"$info"
  (cd "$dir" && exec "$prog") >"$WORK/$name.out" 2>&1 &
  pid=$!
  if ! poll 60 find_window Wavelet; then
    kill "$pid" 2>/dev/null
    wait_exit "$pid" 5
    bad "$name: no window (exit $RC, output: $(tr '\n' ' ' <"$WORK/$name.out"))"
    return
  fi
  poll 10 size_is "${w}x$h" || { bad "$name: client $(client_size), image ${w}x$h"; kill "$pid"; return; }
  poll 20 shot_matches "$name-1x" "$WORK/$name.rgb" "$w" "$h" ||
    { bad "$name: pixels: $(cat "$WORK/$name-1x.txt")"; kill "$pid"; return; }
  xdotool windowsize "$WID" $((2 * w)) $((2 * h))
  poll 10 size_is "$((2 * w))x$((2 * h))" || { bad "$name: resize"; kill "$pid"; return; }
  poll 20 shot_matches "$name-2x" "$WORK/$name.rgb" "$w" "$h" ||
    { bad "$name: stretched pixels: $(cat "$WORK/$name-2x.txt")"; kill "$pid"; return; }
  "$WORK/wmclose" "$WID"
  wait_exit "$pid" 30
  [ "$RC" = 0 ] && ok "$name: window ${w}x$h, exact pixels at 1x and 2x, exit 0 after close" ||
    bad "$name: exit $RC after close"
}

window_test waveview "$build/waveview" "$WORK/colour"
window_test waveview-lite "$build/waveview-lite" "$WORK/colour"
[ -f "$WORK/grey/zeqtest.zeq" ] && window_test waveview-grey "$build/waveview" "$WORK/grey"
[ -f "$WORK/odd/zeqtest.zeq" ] && window_test waveview-lite-odd "$build/waveview-lite" "$WORK/odd"

# Unknown pixel type: the window opens at the header's size, closes with 0.
(cd "$WORK/unknown" && exec "$build/waveview") >/dev/null 2>&1 &
pid=$!
if poll 60 find_window Wavelet && poll 10 size_is 50x40; then
  "$WORK/wmclose" "$WID"
  wait_exit "$pid" 30
  [ "$RC" = 0 ] && ok "unknown pixel type: window 50x40, exit 0" || bad "unknown pixel type: exit $RC"
else
  bad "unknown pixel type: no 50x40 window"
  kill "$pid"
fi

# box_attempt NAME PROGRAM CAPTION MESSAGE RC: no image file; the report box
# appears, Return dismisses it, the exit code follows; stderr has the text.
# Sets WHY and fails when something is off.
box_attempt() {
  local name=$1 prog=$2 caption=$3 message=$4 want=$5 pid
  (cd "$WORK/none" && exec "$prog") >/dev/null 2>"$WORK/$name.err" &
  pid=$!
  if ! poll 60 find_window "$caption"; then
    kill "$pid" 2>/dev/null
    wait_exit "$pid" 5
    WHY="no \"$caption\" box (exit $RC, stderr: $(tr '\n' ' ' <"$WORK/$name.err"))"
    return 1
  fi
  import -window "$WID" "$WORK/$name-box.png" 2>/dev/null
  press_return_until_gone "$pid"
  wait_exit "$pid" 5
  if [ "$RC" = "$want" ] && grep -q "$message" "$WORK/$name.err"; then
    WHY="\"$caption\" box, \"$message\", exit $RC after Return"
    return 0
  fi
  WHY="exit $RC (want $want), stderr: $(cat "$WORK/$name.err")"
  return 1
}

# box_test: as box_attempt, once more after a failure (a box is a second
# client racing the test's key presses on a loaded machine); both tries count
# in the message.
box_test() {
  local name=$1 first
  if box_attempt "$@"; then ok "$name: $WHY"; return; fi
  first=$WHY
  if box_attempt "$@"; then
    ok "$name: $WHY (second try; first: $first)"
  else
    bad "$name: $WHY (first try: $first)"
  fi
}
box_test waveview-missing "$build/waveview" Error "File not found" 217
box_test waveview-lite-missing "$build/waveview-lite" Anwendungsfehler "Datei nicht gefunden" 1

echo "viewer-x11: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
