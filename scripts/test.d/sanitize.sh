#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer (with
# LeakSanitizer) and UndefinedBehaviorSanitizer, into build-asan/. Every
# memory error, leak or undefined behaviour fails the test that met it.
# Tests that cannot run under the sanitizers (the Win32 build under Wine,
# windowed tests) carry the label "nosan" and are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${WAVE_ASAN_BUILD:-build-asan}
# The build type of the main build, so that tests see the same code shape;
# gcc's UBSan leaves float-to-integer overflow out of "undefined" unless
# asked.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVE_SANITIZE=ON \
  -DWAVE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=float-cast-overflow" >/dev/null
cmake --build "$build" -j"$(nproc)"
# The floating-point trap tests expect AddressSanitizer's own report of a
# trap (its SIGFPE handler, exit code 1), so its signal options stay as
# they are.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE nosan
