#!/usr/bin/env bash
# zeq_max_memory.sh ZEQ IMAGE.zeq: `zeq decode --max-memory` refuses an
# image above the limit before decoding (exit 1, "Out of memory"), decodes
# it under a limit that holds it, and refuses a size it cannot read.
set -uo pipefail
zeq=$1 image=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
"$zeq" decode "$image" "$out/a.pgm" --max-memory 1K 2>"$out/err"
code=$?
if [ $code -ne 1 ] || ! grep -q "Out of memory" "$out/err" || [ -e "$out/a.pgm" ]; then
  echo "FAIL: 1K limit: exit $code, $(cat "$out/err")"; status=1
fi
if ! "$zeq" decode "$image" "$out/b.raw" --max-memory 1G 2>"$out/err"; then
  echo "FAIL: 1G limit: $(cat "$out/err")"; status=1
fi
"$zeq" decode "$image" "$out/c.raw" --max-memory lots 2>"$out/err"
code=$?
if [ $code -ne 2 ]; then echo "FAIL: --max-memory lots: exit $code"; status=1; fi
[ $status -eq 0 ] && echo "ok"
exit $status
