#!/usr/bin/env bash
# The portable extended type on x86: the library, zeq and the tests built
# with WAVE_PORTABLE_EXTENDED=ON into build-portable/ (no viewers: the
# Win32 programs keep the x87), the whole ctest suite, then the images of
# tests/tools/same_decodes.sh decoded and encoded to the same bytes as the
# default (x87) build's zeq.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${BUILD:-$root/build}
portable=${WAVE_PORTABLE_BUILD:-$root/build-portable}
[ -x "$build/zeq" ] || { echo "portable: build the default tree first ($build/zeq)"; exit 1; }
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$portable" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVE_PORTABLE_EXTENDED=ON \
  -DWAVE_BUILD_VIEWER=OFF -DWAVE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null || exit 1
grep -q '^WAVE_PORTABLE_EXTENDED:BOOL=ON' "$portable/CMakeCache.txt" ||
  { echo "portable: the option did not take"; exit 1; }
cmake --build "$portable" -j"$(nproc)" || exit 1
status=0
ctest --test-dir "$portable" --output-on-failure -j"$(nproc)" || status=1
SAME_ENCODES=1 bash tests/tools/same_decodes.sh "$build/zeq" "$portable/zeq" || status=1
exit $status
