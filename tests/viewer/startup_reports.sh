#!/usr/bin/env bash
# startup_reports.sh WAVEVIEW WAVEVIEW_LITE: with no display each program
# writes its report to stderr and exits with its code (217 and 1) when
# zeqtest.zeq is missing, shorter than its header, or makes the decoder
# overflow (a floating-point trap).
set -uo pipefail
full=$1 lite=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail=0
make_overflowing_image() {
  python3 -c "
import struct, sys
header = b'ZEQ' + struct.pack('<HHBB3I3I3B', 1, 1, 8, 0, 1, 0, 0, 1, 0, 0, 8, 8, 8)
sys.stdout.buffer.write(header + struct.pack('<2d', 1e-307, 1e-307) + bytes([2, 255]))"
}
check() {  # check NAME WANT_RC PATTERN PROGRAM
  local name=$1 want=$2 pattern=$3 prog=$4 rc=0
  env -u DISPLAY "$prog" 2>"$dir/err" >/dev/null </dev/null || rc=$?
  if [ "$rc" != "$want" ] || ! grep -Pzq -- "$pattern" "$dir/err"; then
    echo "FAIL $name: exit $rc (want $want), stderr:"; sed 's/^/  | /' "$dir/err"; fail=1
  else
    echo "ok $name: exit $rc"
  fi
}
hex='[0-9A-F]{8,16}'
check "waveview, no file" 217 \
  "^Error: An unhandled exception occurred at 0x$hex :\nFile not found\n(  0x$hex\n)+\n" "$full"
check "waveview-lite, no file" 1 \
  "^Anwendungsfehler: Exception EInOutError im Modul waveview-lite bei $hex\.\nDatei nicht gefunden\.\n" "$lite"
printf 'ZEQ\x10\x00' > zeqtest.zeq   # 5 bytes of a 36-byte header
check "waveview, short file" 217 "\nRead past end of file\n" "$full"
check "waveview-lite, short file" 1 "\nLesen nach Dateiende \(EOF\)\.\n" "$lite"
# A 1 x 1 grey image whose one code, 255, has the scale 1e-307: dequantising
# it overflows a double, and the overflow trap ends the program.
make_overflowing_image > zeqtest.zeq
check "waveview, overflow trap" 217 \
  "^Error: An unhandled exception occurred at 0x$hex :\nFloating point overflow\n(  0x$hex\n)+\n" "$full"
check "waveview-lite, overflow trap" 1 \
  "^Anwendungsfehler: Exception EOverflow im Modul waveview-lite bei $hex\.\n.{1,2}berlauf bei Flie.{1,2}kommaoperation\.\n" "$lite"
exit $fail
