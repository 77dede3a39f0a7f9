#!/usr/bin/env bash
# ARM64: the library, zeq and the unit tests cross-built for aarch64 Linux
# (cmake/toolchains/aarch64-linux-gnu.cmake, into build-arm64/; no viewers)
# and run under qemu-aarch64-static with Debian's arm64 libraries:
#  - every unit test (numeric model, the NEON kernels against their
#    references, transforms, quantiser, coding, whole images on the NEON
#    set and the reference); the tests that start build/zeq as a program
#    (labels "tool" and "rate") stay on x86, where exec reaches it without
#    qemu, and so do zeq's huge-page heap tests (memory advice, not
#    numbers, and minutes each under qemu) and the optimiser's whole-file
#    searches (OptimiseFileTest: which moves pay, not new arithmetic; four
#    minutes under qemu, more than the rest of the stage), and the tests
#    that start threads (the strip analyses and the finished file on
#    several threads, Strips.* and Finish.* in the list below):
#    qemu-aarch64-static here never returns from pthread_create, so they
#    run on x86 alone; the stage fails unless the tests of the NEON set ran;
#  - the arm64 zeq, with --cpu neon and with --cpu reference, decodes the
#    bundled sample and the images of tests/tools/same_decodes.sh to the
#    x86 zeq's samples and pixels, and encodes one picture to the same file
#    bytes;
#  - zeq info and zeq compare print what the x86 zeq prints.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${BUILD:-$root/build}
arm=${WAVE_ARM64_BUILD:-$root/build-arm64}
[ -x "$build/zeq" ] || { echo "arm64: build the default tree first ($build/zeq)"; exit 1; }
./scripts/install-deps arm64 || exit 1
run=(qemu-aarch64-static -L /usr/aarch64-linux-gnu)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

echo "-- cross-building into $arm"
cmake -S . -B "$arm" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DWAVE_BUILD_VIEWER=OFF -DWAVE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null || exit 1
cmake --build "$arm" -j"$(nproc)" || exit 1
# ELF machine 0xB7: AArch64.
[ "$(od -An -tx1 -j18 -N2 "$arm/zeq" | tr -d ' \n')" = b700 ] ||
  { echo "arm64: $arm/zeq is not an aarch64 program"; exit 1; }

status=0
echo "-- unit tests under qemu"
results="$arm/Testing/unit-tests.xml"
rm -f "$results"
ctest --test-dir "$arm" --output-on-failure -j"$(nproc)" -LE "tool|rate" -E "^(HugePageHeap\.|OptimiseFileTest\.|Strips\.(AnalysisInStrips|CompactAnalysis)|Finish\.(CodesMadeStripByStrip|FileIsTheWholePlanes))" \
  --timeout 600 --output-junit "$results" || status=1
# The kernel sets: the NEON set's tests must have run here (a skip saying
# "not run here" means the build or processor lacked it; the set's own
# tests of kernels it takes from the reference skip as such); the x86 sets
# are named as not run.
/usr/bin/python3 - "$results" <<'PY' || status=1
import sys
import xml.etree.ElementTree as ET
def neon(name):
    name = name.split(" ")[0]
    return name.endswith(("/Neon", "_Neon")) or name.startswith("NeonLanes.")
cases = [c for c in ET.parse(sys.argv[1]).getroot().iter("testcase") if neon(c.get("name"))]
ran = sum(c.get("status") == "run" for c in cases)
missing = [c for c in cases if "kernels: not run here" in (c.findtext("system-out") or "")]
if ran == 0 or missing:
    print(f"FAIL: NEON kernels: {ran} tests ran under qemu, {len(missing)} found no NEON set")
    sys.exit(1)
print(f"NEON kernels: run here under qemu, {ran} tests "
      f"({len(cases) - ran} of the set's tests skipped: kernels the set takes from the reference)")
PY
grep -h "kernels: not run here" "$arm/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u

echo "-- zeq under qemu against the x86 zeq"
for cpu in neon reference; do
  OTHER_CPU=$cpu SAME_ENCODES=once bash tests/tools/same_decodes.sh "$build/zeq" "$arm/zeq" \
    "${run[@]}" || status=1
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=samples/zeqtest.zeq
"$build/zeq" info "$sample" >"$work/info.x86" 2>&1
"${run[@]}" "$arm/zeq" info "$sample" >"$work/info.arm64" 2>&1 || { echo "FAIL: zeq info"; status=1; }
if cmp -s "$work/info.x86" "$work/info.arm64"; then echo "ok: zeq info"; else
  echo "FAIL: zeq info differs:"; diff "$work/info.x86" "$work/info.arm64"; status=1; fi
"$build/zeq" encode samples/astronaut.png "$work/photo.zeq" --levels 4 --bits 6,5,5 >/dev/null
"$build/zeq" compare samples/astronaut.png "$work/photo.zeq" >"$work/compare.x86" 2>&1
"${run[@]}" "$arm/zeq" compare samples/astronaut.png "$work/photo.zeq" >"$work/compare.arm64" 2>&1 ||
  { echo "FAIL: zeq compare"; status=1; }
if cmp -s "$work/compare.x86" "$work/compare.arm64"; then echo "ok: zeq compare"; else
  echo "FAIL: zeq compare differs:"; diff "$work/compare.x86" "$work/compare.arm64"; status=1; fi
exit $status
