#!/usr/bin/env bash
# lite_symbols.sh NM LIBWAVE LITE FULL: every function that the encoding
# half (libwave.a, which holds nothing else) defines must be missing from
# the lite program and present in the full one.
set -euo pipefail
nm=$1 lib=$2 lite=$3 full=$4
encoder=$("$nm" --defined-only "$lib" 2>/dev/null | awk '$2 == "T" {print $3}' | sort -u)
[ -n "$encoder" ] || { echo "no functions found in $lib"; exit 1; }
defined() { "$nm" --defined-only "$1" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort -u; }
in_lite=$(comm -12 <(echo "$encoder") <(defined "$lite"))
missing_full=$(comm -23 <(echo "$encoder") <(defined "$full"))
status=0
if [ -n "$in_lite" ]; then
  echo "FAIL: the lite program holds encoder functions:"; echo "$in_lite" | sed 's/^/  /'
  status=1
fi
if [ -n "$missing_full" ]; then
  echo "FAIL: the full program lacks encoder functions:"; echo "$missing_full" | sed 's/^/  /'
  status=1
fi
[ $status -eq 0 ] && echo "ok: $(echo "$encoder" | wc -l) encoder functions, none in $(basename "$lite"), all in $(basename "$full")"
exit $status
