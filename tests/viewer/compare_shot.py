#!/usr/bin/env python3
"""compare_shot.py SHOT EXPECTED.rgb WIDTH HEIGHT [near]

SHOT (any image ImageMagick reads) must be the WIDTH x HEIGHT picture in
EXPECTED.rgb (R, G, B bytes, top row first) stretched to the shot's size as
StretchDIBits does by default: the nearest source pixel when enlarging, the
AND of the source pixels that fall onto one pixel when shrinking; every
pixel exactly. With "near" (for scalers that round a source position the
other way) a pixel may also be a neighbour of that source pixel, or the AND
of two adjacent ones, each within 2 levels, and large shots are checked on a grid of about 150,000
pixels. Prints what it compared; exits 1 on any pixel that does not match."""
import subprocess
import sys


def cover(i, n, m):
    first, last = i * m // n, (i + 1) * m // n
    return range(first, max(last, first + 1))


def close(a, b):
    """Within 2 levels in each channel: Wine's scaler for ratios that are not
    whole numbers is off by a level here and there."""
    return all(abs((a >> s & 0xFF) - (b >> s & 0xFF)) <= 2 for s in (16, 8, 0))


def main():
    shot, expected_path, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    near = len(sys.argv) > 5 and sys.argv[5] == "near"
    sw, sh = map(int, subprocess.check_output(
        ["/usr/bin/identify", "-format", "%w %h", shot]).split())
    got = subprocess.check_output(["/usr/bin/convert", shot, "-depth", "8", "rgb:-"])
    src = open(expected_path, "rb").read()
    if len(src) != w * h * 3:
        print(f"{expected_path}: {len(src)} bytes, not {w}x{h}x3")
        return 1

    def pixel(x, y):
        o = 3 * (y * w + x)
        return src[o] << 16 | src[o + 1] << 8 | src[o + 2]

    step = 1
    if near:
        while (sw // step) * (sh // step) > 150000:
            step += 1
    columns = [list(cover(x, sw, w)) for x in range(sw)]
    checked, wrong, first = 0, 0, None
    for y in range(0, sh, step):
        rows = list(cover(y, sh, h))
        for x in range(0, sw, step):
            o = 3 * (y * sw + x)
            have = got[o] << 16 | got[o + 1] << 8 | got[o + 2]
            want = 0xFFFFFF
            for sy in rows:
                for sx in columns[x]:
                    want &= pixel(sx, sy)
            checked += 1
            if have == want:
                continue
            if near:
                ys = range(max(rows[0] - 1, 0), min(rows[-1] + 2, h))
                xs = range(max(columns[x][0] - 1, 0), min(columns[x][-1] + 2, w))
                candidates = set()
                for sy in ys:
                    for sx in xs:
                        p = pixel(sx, sy)
                        candidates.add(p)
                        if sy + 1 < h:
                            candidates.add(p & pixel(sx, sy + 1))
                        if sx + 1 < w:
                            candidates.add(p & pixel(sx + 1, sy))
                if any(close(have, c) for c in candidates):
                    continue
            wrong += 1
            if first is None:
                first = (x, y, f"{have:06X}", f"{want:06X}")
    print(f"{shot}: {sw}x{sh} from {w}x{h}, {checked} pixels checked"
          + (" (near)" if near else "") + f", {wrong} wrong"
          + (f", first at {first}" if first else ""))
    return 0 if wrong == 0 else 1


sys.exit(main())
