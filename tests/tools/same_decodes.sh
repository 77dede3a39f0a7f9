#!/usr/bin/env bash
# same_decodes.sh REFERENCE_ZEQ OTHER_ZEQ [RUNNER...]: the other build of zeq
# (another extended type, another processor under RUNNER, e.g.
# "qemu-aarch64-static -L /usr/aarch64-linux-gnu") decodes every image to
# the reference's bytes: the bundled sample and images that the reference
# encodes from the sample photograph and from made-up pictures of odd sizes
# (grey and colour, 0 to 7 levels, 1 to 8 bits, with and without zeroing,
# rate control). Both the sample planes before packing (.f64, the doubles
# bit for bit) and the pixel buffer (.raw) are compared.
# With SAME_ENCODES=1 the other zeq also encodes every picture to the
# reference's file bytes; with SAME_ENCODES=once, only the first (a plain
# encode: rate control takes minutes under qemu). OTHER_CPU=SET runs the
# other zeq with --cpu SET (a kernel set it must have).
set -uo pipefail
ref=$1 other=$2
shift 2
runner=("$@")
cpu=()
[ -n "${OTHER_CPU:-}" ] && cpu=(--cpu "$OTHER_CPU")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Made-up pictures: ramps, steps and noise, binary PGM and PPM.
/usr/bin/python3 - "$work" <<'EOF' || fail "making the pictures"
import random, sys
work = sys.argv[1]
random.seed(17)
def picture(name, w, h, channels):
    data = bytearray()
    for y in range(h):
        for x in range(w):
            for c in range(channels):
                if (x // 7 + y // 5) % 3 == 0:
                    v = (x * 3 + y * 2 + c * 50) % 256       # ramps
                elif x < w // 2:
                    v = 40 if (x // 9) % 2 else 210          # steps
                else:
                    v = random.randrange(256)                # noise
                data.append(v)
    magic = b"P5" if channels == 1 else b"P6"
    with open(f"{work}/{name}", "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (w, h) + bytes(data))
picture("odd.ppm", 333, 217, 3)
picture("odd.pgm", 97, 61, 1)
picture("small.ppm", 6, 5, 3)
EOF

photo=$root/samples/astronaut.png
# name | input | encoder options
cases=(
  "odd-colour|$work/odd.ppm|--levels 3 --bits 8,7,7 --threshold 2"
  "photo-default|$photo|"
  "photo-grey|$photo|--grey --levels 4"
  "photo-flat|$photo|--levels 0 --bits 8 --threshold 0"
  "photo-deep|$photo|--levels 7 --bits 3,2,2 --threshold 0"
  "photo-one-bit|$photo|--levels 5 --bits 1"
  "odd-grey|$work/odd.pgm|--levels 2 --bits 5 --threshold 0"
  "small|$work/small.ppm|--levels 0 --bits 8"
)
images=("$root/samples/zeqtest.zeq")
first=1
for c in "${cases[@]}"; do
  IFS='|' read -r name input options <<<"$c"
  # shellcheck disable=SC2086
  if ! "$ref" encode "$input" "$work/$name.zeq" $options >/dev/null 2>"$work/err"; then
    fail "reference encode $name: $(cat "$work/err")"
    continue
  fi
  images+=("$work/$name.zeq")
  if [ "${SAME_ENCODES:-0}" = 1 ] || { [ "${SAME_ENCODES:-0}" = once ] && [ $first = 1 ]; }; then
    # shellcheck disable=SC2086
    if ! "${runner[@]}" "$other" encode "$input" "$work/$name.other.zeq" $options "${cpu[@]}" >/dev/null 2>"$work/err"; then
      fail "encode $name: $(cat "$work/err")"
    elif ! cmp -s "$work/$name.zeq" "$work/$name.other.zeq"; then
      fail "encode $name: other file bytes"
    else
      echo "ok: encode $name: same file bytes"
    fi
  fi
  first=0
done

for image in "${images[@]}"; do
  name=$(basename "$image" .zeq)
  for format in f64 raw; do
    "$ref" decode "$image" "$work/$name.ref.$format" 2>"$work/err" ||
      { fail "reference decode $name.$format: $(cat "$work/err")"; continue; }
    "${runner[@]}" "$other" decode "$image" "$work/$name.other.$format" "${cpu[@]}" 2>"$work/err" ||
      { fail "decode $name.$format: $(cat "$work/err")"; continue; }
    cmp -s "$work/$name.ref.$format" "$work/$name.other.$format" ||
      fail "decode $name.$format: other bytes"
  done
done
[ $failed -eq 0 ] && echo "ok: ${#images[@]} images decode to the same samples and pixels${OTHER_CPU:+ (--cpu $OTHER_CPU)}"
exit $failed
