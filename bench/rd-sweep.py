#!/usr/bin/env python3
"""Rate-distortion sweep of zeq, JPEG, JPEG 2000 and WebP (run by bench/rd).

Every codec encodes each photograph at each target size, the file at most
that size: zeq by its own --size; cjpeg and cwebp by the largest quality
whose file fits; opj_compress by its rate, narrowed until the file fits.
Each file is decoded by its codec and compared with the photograph by
`zeq compare`. Writes OUT/rd-<photo>.dat (bpp and PSNR per codec, for the
charts), OUT/points.csv and OUT/table.md, and prints the table.
"""
import argparse
import math
import os
import subprocess
import sys
import time

PHOTOS = ["astronaut", "camera", "coffee", "chelsea", "motorcycle_left", "motorcycle_right"]
TARGETS = [0.25, 0.375, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0]
TABLE_RATES = [0.5, 1.0, 2.0]
OTHER_CODECS = ["jpeg", "jp2", "webp"]
NAMES = {"zeq": "zeq", "jpeg": "JPEG", "jp2": "JPEG 2000", "webp": "WebP"}


def zeq_codec(effort):
    """The codec name of zeq at an effort: "zeq" for the default, else zeq-eN."""
    return "zeq" if effort is None else "zeq-e%d" % effort


def codec_name(codec):
    if codec.startswith("zeq-e"):
        return "zeq --effort " + codec[5:]
    return NAMES[codec]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def pnm_size(path):
    with open(path, "rb") as f:
        fields = []
        while len(fields) < 4:
            line = f.readline()
            if not line:
                raise ValueError(path + ": short PNM header")
            fields += line.split(b"#")[0].split()
    return fields[0].decode(), int(fields[1]), int(fields[2])


class Photo:
    def __init__(self, name, png, work, zeq):
        self.name = name
        self.png = png
        self.zeq = zeq
        self.work = os.path.join(work, name)
        os.makedirs(self.work, exist_ok=True)
        pnm = run(["pngtopnm", png]).stdout
        magic = pnm[:2].decode()
        self.grey = magic == "P5"
        self.pnm = os.path.join(self.work, "source." + ("pgm" if self.grey else "ppm"))
        with open(self.pnm, "wb") as f:
            f.write(pnm)
        _, self.width, self.height = pnm_size(self.pnm)
        self.pixels = self.width * self.height

    def path(self, name):
        return os.path.join(self.work, name)

    def psnr(self, decoded):
        out = run([self.zeq, "compare", self.png, decoded]).stdout.decode()
        for line in out.splitlines():
            if line.startswith("psnr: "):
                value = line[6:].split()[0]
                return float("inf") if value == "inf" else float(value)
        raise ValueError("no psnr from zeq compare")

    def decoded_name(self, stem):
        return self.path(stem + (".pgm" if self.grey else ".ppm"))


def largest_quality_that_fits(encode, target, lo=1, hi=100):
    """Largest integer quality whose file has at most target bytes, with its
    size; None when even the lowest does not fit."""
    best = None
    if encode(lo) > target:
        return None
    best = (lo, encode(lo))
    while lo < hi:
        mid = (lo + hi + 1) // 2
        size = encode(mid)
        if size <= target:
            lo = mid
            best = (mid, size)
        else:
            hi = mid - 1
    encode(best[0])  # leave the chosen file in place
    return best


def encode_zeq(photo, target, effort=None):
    out = photo.path("zeq.zeq")
    extra = [] if effort is None else ["--effort", str(effort)]
    try:
        run([photo.zeq, "encode", photo.png, out, "--size", str(target)] + extra)
    except subprocess.CalledProcessError:
        return None
    return out, out


def encode_jpeg(photo, target):
    out = photo.path("jpeg.jpg")

    def encode(q):
        run(["cjpeg", "-quality", str(q), "-optimize", "-sample", "2x2", "-outfile", out, photo.pnm])
        return os.path.getsize(out)

    if largest_quality_that_fits(encode, target) is None:
        return None
    decoded = photo.decoded_name("jpeg")
    with open(decoded, "wb") as f:
        f.write(run(["djpeg", "-pnm", out]).stdout)
    return out, decoded


def encode_webp(photo, target):
    out = photo.path("webp.webp")

    def encode(q):
        run(["cwebp", "-quiet", "-q", str(q), photo.png, "-o", out])
        return os.path.getsize(out)

    if largest_quality_that_fits(encode, target, 0, 100) is None:
        return None
    decoded = photo.path("webp.ppm")
    run(["dwebp", "-quiet", out, "-ppm", "-o", decoded])
    return out, decoded


def encode_jp2(photo, target):
    out = photo.path("jp2.j2k")
    raw = photo.pixels * (1 if photo.grey else 3)
    ratio = raw / target
    for _ in range(8):
        run(["opj_compress", "-I", "-r", "%.6f" % ratio, "-i", photo.pnm, "-o", out])
        size = os.path.getsize(out)
        if size <= target:
            break
        ratio *= size / target * 1.002
    else:
        return None
    decoded = photo.decoded_name("jp2")
    run(["opj_decompress", "-i", out, "-o", decoded])
    return out, decoded


ENCODERS = {"jpeg": encode_jpeg, "jp2": encode_jp2, "webp": encode_webp}


def encoder(codec):
    if codec == "zeq":
        return encode_zeq
    if codec.startswith("zeq-e"):
        effort = int(codec[5:])
        return lambda photo, target: encode_zeq(photo, target, effort)
    return ENCODERS[codec]


def polyfit3(xs, ys):
    """Least-squares cubic y = c0 + c1 x + c2 x^2 + c3 x^3."""
    n = 4
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for col in range(n):  # Gauss-Jordan with partial pivoting
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        b[col], b[pivot] = b[pivot], b[col]
        for r in range(n):
            if r != col and a[col][col] != 0:
                f = a[r][col] / a[col][col]
                a[r] = [v - f * w for v, w in zip(a[r], a[col])]
                b[r] -= f * b[col]
    return [b[i] / a[i][i] for i in range(n)]


def integral3(c, lo, hi):
    prim = lambda x: sum(c[i] * x ** (i + 1) / (i + 1) for i in range(4))
    return prim(hi) - prim(lo)


def bd_rate(reference, test):
    """Bjontegaard rate difference of test against reference in percent:
    cubic fits of log rate over PSNR, averaged over the common PSNR range.
    Negative means fewer bytes for the same PSNR."""
    if len(reference) < 4 or len(test) < 4:
        return None
    ref_p = [p for _, p in reference]
    test_p = [p for _, p in test]
    lo = max(min(ref_p), min(test_p))
    hi = min(max(ref_p), max(test_p))
    if hi <= lo:
        return None
    cr = polyfit3(ref_p, [math.log(r) for r, _ in reference])
    ct = polyfit3(test_p, [math.log(r) for r, _ in test])
    diff = (integral3(ct, lo, hi) - integral3(cr, lo, hi)) / (hi - lo)
    return (math.exp(diff) - 1) * 100


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zeq", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--efforts", default="",
                        help="comma-separated zeq efforts to sweep besides the default")
    parser.add_argument("--photos-only", default="",
                        help="comma-separated photos to sweep instead of all")
    args = parser.parse_args()
    photos = PHOTOS[:2] if args.quick else PHOTOS
    if args.photos_only:
        photos = args.photos_only.split(",")
    targets = [0.5, 1.0, 1.5, 2.0] if args.quick else TARGETS
    efforts = [int(e) for e in args.efforts.split(",") if e != ""]
    # The charts' data keep zeq and the other codecs first, as the chart
    # script indexes them; the table puts the zeq rows together.
    CODECS = ["zeq"] + OTHER_CODECS + [zeq_codec(e) for e in efforts]
    TABLE_ORDER = ["zeq"] + [zeq_codec(e) for e in efforts] + OTHER_CODECS

    points = {}  # (photo, codec) -> [(bpp, psnr)]
    seconds = {}
    csv = ["photo,codec,target_bpp,bytes,bpp,psnr"]
    for name in photos:
        photo = Photo(name, os.path.join(args.photos, name + ".png"), args.out, args.zeq)
        for codec in CODECS:
            points[(name, codec)] = []
            started = time.monotonic()
            for bpp in targets:
                target = int(bpp * photo.pixels / 8)
                made = encoder(codec)(photo, target)
                if made is None:
                    continue
                size = os.path.getsize(made[0])
                psnr = photo.psnr(made[1])
                real_bpp = size * 8 / photo.pixels
                points[(name, codec)].append((real_bpp, psnr, bpp))
                csv.append("%s,%s,%g,%d,%.4f,%.4f" % (name, codec, bpp, size, real_bpp, psnr))
            seconds[(name, codec)] = time.monotonic() - started
            print("rd: %s %s done in %.1f s" % (name, codec, seconds[(name, codec)]), file=sys.stderr)
        with open(os.path.join(args.out, "rd-%s.dat" % name), "w") as f:
            for i, codec in enumerate(CODECS):
                f.write("# %s\n" % codec_name(codec))
                for real_bpp, psnr, _ in points[(name, codec)]:
                    f.write("%.5f %.4f\n" % (real_bpp, psnr))
                f.write("\n\n")

    lines = []
    header = ("| photo | codec | " + " | ".join("%g bpp" % r for r in TABLE_RATES) +
              " | BD-rate vs JPEG | s per encode |")
    lines.append(header)
    lines.append("|" + " --- |" * (4 + len(TABLE_RATES)))
    for name in photos:
        for codec in TABLE_ORDER:
            pts = points[(name, codec)]
            cells = []
            for r in TABLE_RATES:
                at = [p for b, p, t in pts if t == r]
                cells.append("%.2f" % at[0] if at else "-")
            if codec == "jpeg":
                bd = "(reference)"
            else:
                value = bd_rate([(b, p) for b, p, _ in points[(name, "jpeg")]],
                                [(b, p) for b, p, _ in pts])
                bd = "-" if value is None else "%+.1f%%" % value
            encodes = len(pts)
            per = "%.2f" % (seconds[(name, codec)] / encodes) if codec.startswith("zeq") and encodes else "-"
            lines.append("| %s | %s | %s | %s | %s |" % (name, codec_name(codec), " | ".join(cells), bd, per))
    table = "\n".join(lines)
    print("PSNR in dB (RGB; grey for camera) of files of at most the given size:")
    print(table)
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(table + "\n")
    with open(os.path.join(args.out, "points.csv"), "w") as f:
        f.write("\n".join(csv) + "\n")
    for codec in [c for c in CODECS if c.startswith("zeq")]:
        total = sum(v for k, v in seconds.items() if k[1] == codec)
        count = sum(len(points[(n, codec)]) for n in photos)
        print("%s: %d encodes in %.1f s (%.2f s each, encode and compare)" %
              (codec_name(codec), count, total, total / max(count, 1)))


if __name__ == "__main__":
    main()
