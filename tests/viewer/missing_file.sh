#!/usr/bin/env bash
# missing_file.sh WAVEVIEW WAVEVIEW_LITE: with no zeqtest.zeq in the current
# directory and no display, each program writes its report to stderr and
# exits with its code (217 and 1); a file shorter than its header reads past
# the end.
set -uo pipefail
full=$1 lite=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail=0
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
exit $fail
