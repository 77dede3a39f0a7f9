# Shared by the window test stages (sourced): a private X server, polling
# with deadlines, finding, checking and closing windows, and clean-up of
# everything started. Every wait polls; none sleeps blindly.

WORK=$(mktemp -d)
chmod 755 "$WORK"
XVFB_PID= WINESERVER_PID=
PASSED=0 FAILED=0

cleanup() {
  set +e
  if [ -n "$WINESERVER_PID" ]; then
    wineserver -k 2>/dev/null
    wait "$WINESERVER_PID" 2>/dev/null
  fi
  if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/wineserver" ]; then
    rm -rf "/tmp/$(cat "$WINEPREFIX/wineserver")"
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# poll SECONDS CMD...: retry CMD every 0.1 s until it succeeds.
poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= end)) && return 1
    sleep 0.1
  done
}

ok() { PASSED=$((PASSED + 1)); echo "ok   $*"; }
bad() { FAILED=$((FAILED + 1)); echo "FAIL $*"; }

# An X server of our own on a free display.
start_xvfb() {
  # -noreset: without it the server resets whenever its last client leaves,
  # and a program connecting during the reset is refused.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  poll 20 grep -q . "$WORK/display" || { echo "Xvfb did not start"; cat "$WORK/xvfb.log"; return 1; }
  export DISPLAY=":$(head -1 "$WORK/display")"
}

# wmclose: a window manager's close button (WM_DELETE_WINDOW); there is no
# window manager on the private server.
build_wmclose() {
  gcc -O2 -o "$WORK/wmclose" -x c - -lX11 <<'CEOF'
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  if (argc != 2) return 2;
  Display *d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window w = (Window)strtoul(argv[1], NULL, 0);
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}
CEOF
}

# find_window NAME: sets WID to the visible window titled exactly NAME.
find_window() {
  WID=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
  [ -n "$WID" ]
}

# client_size: "WxH" of window WID.
client_size() { xwininfo -id "$WID" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
size_is() { [ "$(client_size)" = "$1" ]; }
size_larger_than() {  # size_larger_than W H
  local s w h
  s=$(client_size); w=${s%x*}; h=${s#*x}
  [ -n "$w" ] && [ "$w" -gt "$1" ] && [ "$h" -gt "$2" ]
}

# shot_matches TAG EXPECTED.rgb W H [MODE]: a screenshot of WID is the image
# stretched to the window (compare_shot.py; MODE "near" for Wine's scaler).
shot_matches() {
  import -window "$WID" "$WORK/$1.png" 2>/dev/null &&
    python3 "$VIEWER_TESTS/compare_shot.py" "$WORK/$1.png" "$2" "$3" "$4" ${5:-} >"$WORK/$1.txt"
}

# wait_exit PID SECONDS: waits for PID to end; sets RC to its exit code.
wait_exit() {
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    RC=timeout
    return 1
  fi
  RC=0
  wait "$1" || RC=$?
}

# press_return_until_gone PID: focuses the box WID and presses Return until
# the program ends (at most 30 s).
press_return_until_gone() {
  local end=$((SECONDS + 30))
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do
    xdotool windowfocus --sync "$WID" 2>/dev/null
    xdotool key --window "$WID" Return 2>/dev/null || xdotool key Return 2>/dev/null
    sleep 0.5
  done
}

VIEWER_TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
