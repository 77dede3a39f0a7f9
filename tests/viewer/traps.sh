#!/usr/bin/env bash
# traps.sh PROBE...: each trapping operation ends the probe (a command, e.g.
# "wine viewer_trap_probe.exe") through the report with its message and the
# flavour's exit code; the first frame is the failing instruction.
set -uo pipefail
probe=("$@")
fail=0
run() {  # run FLAVOUR OP WANT_RC PATTERN
  local rc=0 out
  out=$("${probe[@]}" "$1" "$2" 2>&1 >/dev/null) || rc=$?
  out=${out//$'\r'/}  # a Windows build writes CR LF
  if [ "$rc" != "$3" ] || { [ -n "$4" ] && ! grep -Pzq -- "$4" <<<"$out"; }; then
    echo "FAIL $1 $2: exit $rc (want $3):"; sed 's/^/  | /' <<<"$out"; fail=1
  else
    echo "ok $1 $2: exit $rc"
  fi
}
h='[0-9A-F]{8,16}'
full() { echo "An unhandled exception occurred at 0x($h) :\n$1\n  0x\\1\n(  0x$h\n)*\n\", \"Error\", 0x00000000\\)"; }
lite() { echo "\"Exception $1 im Modul viewer_trap_probe(\.exe)? bei $h\.\n$2\.\", \"Anwendungsfehler\", 0x00002010\\)"; }
for op in zero x87-zero; do
  run full $op 217 "$(full "Division by zero")"
  run lite $op 1 "$(lite EZeroDivide "Flie(ß|\xc3\x9f)kommadivision durch Null")"
done
for op in invalid x87-invalid; do
  run full $op 217 "$(full "Invalid floating point operation")"
  run lite $op 1 "$(lite EInvalidOp "Fehler bei Flie(ß|\xc3\x9f)kommaoperation")"
done
for op in overflow x87-overflow; do
  run full $op 217 "$(full "Floating point overflow")"
  run lite $op 1 "$(lite EOverflow "(Ü|\xc3\x9c)berlauf bei Flie(ß|\xc3\x9f)kommaoperation")"
done
run full none 0 ""
exit $fail
