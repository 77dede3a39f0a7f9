#!/usr/bin/env bash
# lite_symbols.sh NM LIBWAVE LITE FULL [ARCHIVE...]: every function that the
# encoding half (LIBWAVE, libwave.a) defines must be missing from the lite
# program and present in the full one. Inline functions and templates that
# the ARCHIVEs (the decoding half, the viewer's own code) define as well are
# not the encoder's; nor is the standard library.
set -euo pipefail
nm=$1 lib=$2 lite=$3 full=$4
shift 4
defined() { { "$nm" --defined-only "$@" 2>/dev/null || true; } | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort -u; }
shared=
if [ $# -gt 0 ]; then shared=$(defined "$@"); fi
encoder=$("$nm" --defined-only "$lib" 2>/dev/null | awk '$2 == "T" {print $3}' |
  grep -Ev '^_(ZNSt|ZNKSt|ZSt|ZNSa|ZNKSa|ZN9__gnu_cxx|ZGV)' | sort -u | comm -23 - <(echo "$shared"))
[ -n "$encoder" ] || { echo "no functions found in $lib"; exit 1; }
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
