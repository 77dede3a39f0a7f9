#!/usr/bin/python3
"""The .zeq image loader seen from a GTK program, with nothing installed.

The loader and the image/x-zeq MIME type are registered for this process
alone (a loaders cache named by GDK_PIXBUF_MODULE_FILE, a MIME database in a
temporary folder that XDG_DATA_DIRS names); then images made with the built
`zeq encode` open through GdkPixbuf, by file and by the incremental loader,
and their pixels must equal `zeq decode`'s. Damaged files and a decompression
bomb must fail with an error, and the thumbnailer entry's Exec line must
write a thumbnail.

Usage: pixbuf_loader_test.py BUILD_DIR [unittest options]
The loader, MIME file and thumbnailer entry are the build's and the source
tree's unless WAVE_PIXBUF_LOADER, WAVE_MIME_XML and WAVE_THUMBNAILER name
others (installed copies, say).
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
ZEQ = os.path.join(BUILD, "zeq")
LOADER = os.environ.get("WAVE_PIXBUF_LOADER",
                        os.path.join(BUILD, "desktop", "libpixbufloader-zeq.so"))
MIME_XML = os.environ.get("WAVE_MIME_XML", os.path.join(SOURCE, "desktop", "zeq-mime.xml"))
THUMBNAILER = os.environ.get("WAVE_THUMBNAILER",
                             os.path.join(SOURCE, "desktop", "zeq.thumbnailer"))
WORK = tempfile.mkdtemp(prefix="zeq-desktop-")


def register_privately():
    """Loader and MIME type for this process and its children only."""
    query = subprocess.run(
        ["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
        check=True, capture_output=True, text=True).stdout.strip()
    cache = os.path.join(WORK, "loaders.cache")
    with open(cache, "w") as out:
        subprocess.run([query, LOADER], check=True, stdout=out)
    share = os.path.join(WORK, "share")
    os.makedirs(os.path.join(share, "mime", "packages"))
    shutil.copy(MIME_XML, os.path.join(share, "mime", "packages"))
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    # Only the private database: a type installed on this machine cannot
    # make the test pass.
    os.environ["XDG_DATA_DIRS"] = share
    os.environ["XDG_DATA_HOME"] = os.path.join(WORK, "home")
    subprocess.run(["update-mime-database", os.path.join(share, "mime")], check=True)


register_privately()

import gi  # noqa: E402  (after the environment that GdkPixbuf and GIO read once)

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402


# -- fixtures ---------------------------------------------------------------

def work_path(name):
    return os.path.join(WORK, name)


def write_pnm(path, width, height, channels):
    """A synthetic picture: gradients, an edge and some texture."""
    data = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                v = (x * 255 // max(width - 1, 1) + y * 37 + c * 80 + ((x * y) % 7) * 9)
                if x > width // 2:
                    v += 60
                data.append(v % 256)
    magic = b"P6" if channels == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (width, height) + bytes(data))


def encode(source, name, *options):
    out = work_path(name)
    subprocess.run([ZEQ, "encode", *options, source, out], check=True, stdout=subprocess.DEVNULL)
    return out


def header(width, height, pixel_type, levels, symbols, values, bits):
    return (b"ZEQ" + struct.pack("<HHBB", width, height, pixel_type, levels)
            + struct.pack("<3I", *symbols) + struct.pack("<3I", *values) + bytes(bits))


def one_pixel(name, colour):
    """A 1 x 1 image, which zeq encode does not make: per channel one
    Positive symbol and its value."""
    channels = 3 if colour else 1
    counts = [1] * channels + [0] * (3 - channels)
    data = header(1, 1, 24 if colour else 8, 0, counts, counts, [8, 8, 8])
    data += struct.pack("<2d", 2.0, 2.0) * channels
    for value in (180, 30, 200)[:channels]:
        data += bytes([2, value])  # symbol Positive, then the code
    path = work_path(name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def bomb():
    """150 bytes whose header claims 65535 x 65535 colour pixels: a few
    codes per channel, every other code zero."""
    data = header(65535, 65535, 24, 0, [32, 32, 32], [14, 14, 14], [8, 8, 8])
    data += struct.pack("<2d", 1.0, 1.0) * 3
    for _ in range(3):
        data += bytes(8) + bytes([1] * 14)  # 32 Zero symbols, 14 values
    assert len(data) == 150, len(data)
    return data


def make_fixtures():
    astronaut = os.path.join(SOURCE, "samples", "astronaut.png")
    f = {}
    f["colour photograph"] = encode(astronaut, "colour.zeq")
    f["grey photograph"] = encode(astronaut, "grey.zeq", "--grey")
    for width, height, channels in ((2, 2, 3), (3, 5, 3), (17, 9, 1), (9, 17, 3), (33, 2, 1)):
        kind = "colour" if channels == 3 else "grey"
        source = work_path("odd-%dx%d.%s" % (width, height, "ppm" if channels == 3 else "pgm"))
        write_pnm(source, width, height, channels)
        f["%s %d x %d" % (kind, width, height)] = encode(source, "odd-%dx%d.zeq" % (width, height))
    f["grey 1 x 1"] = one_pixel("one-grey.zeq", colour=False)
    f["colour 1 x 1"] = one_pixel("one-colour.zeq", colour=True)
    # Bytes after the image are not part of it: readers ignore them.
    trailing = work_path("trailing.zeq")
    with open(f["colour 3 x 5"], "rb") as src, open(trailing, "wb") as out:
        out.write(src.read() + bytes(range(256)) * 40)
    f["colour 3 x 5, 10240 bytes after its image"] = trailing
    # No extension: found by the magic alone.
    renamed = work_path("renamed-picture")
    shutil.copy(f["colour 9 x 17"], renamed)
    f["renamed, no extension"] = renamed
    return f


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    # Magic, width, height, maximum, then exactly one whitespace byte.
    match = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(match.group(2)), int(match.group(3))
    channels = 3 if match.group(1) == b"P6" else 1
    pixels = data[match.end(): match.end() + width * height * channels]
    assert len(pixels) == width * height * channels
    return width, height, channels, pixels


def reference_rgb(zeq_file):
    """zeq decode's pixels as 8-bit RGB (grey repeated three times)."""
    out = zeq_file + ".pnm"
    subprocess.run([ZEQ, "decode", zeq_file, out], check=True, stdout=subprocess.DEVNULL)
    width, height, channels, pixels = read_pnm(out)
    if channels == 1:
        pixels = bytes(v for g in pixels for v in (g, g, g))
    return width, height, pixels


def pixbuf_rgb(pixbuf):
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.read_pixel_bytes().get_data()
    return b"".join(data[y * stride: y * stride + width * 3] for y in range(height))


FIXTURES = make_fixtures()


# -- loading ----------------------------------------------------------------

class Incremental:
    """Feeds a file to a GdkPixbufLoader in small pieces and notes how many
    bytes had gone in when the loader announced the size."""

    def __init__(self, data, chunk, by_type):
        self.loader = (GdkPixbuf.PixbufLoader.new_with_type("zeq") if by_type
                       else GdkPixbuf.PixbufLoader())
        self.fed = 0
        self.size_at = None
        self.size = None
        self.loader.connect("size-prepared", self._size_prepared)
        self.data, self.chunk = data, chunk

    def _size_prepared(self, _loader, width, height):
        self.size_at = self.fed
        self.size = (width, height)

    def run(self):
        """The pixbuf, or the GLib.Error that ended the load."""
        try:
            for start in range(0, len(self.data), self.chunk):
                piece = self.data[start: start + self.chunk]
                self.fed += len(piece)
                self.loader.write(piece)
            self.loader.close()
        except GLib.Error as error:
            return error
        return self.loader.get_pixbuf()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LoadsImages(unittest.TestCase):
    def check_pixels(self, pixbuf, reference):
        width, height, rgb = reference
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (width, height))
        self.assertEqual((pixbuf.get_n_channels(), pixbuf.get_has_alpha(),
                          pixbuf.get_bits_per_sample()), (3, False, 8))
        got = pixbuf_rgb(pixbuf)
        if got != rgb:
            first = next(i for i in range(len(rgb)) if got[i] != rgb[i])
            self.fail("pixel %d of %d x %d differs: %d, zeq decode %d"
                      % (first // 3, width, height, got[first], rgb[first]))

    def test_file_and_incremental_loads_equal_zeq_decode(self):
        for name, path in FIXTURES.items():
            reference = reference_rgb(path)
            with self.subTest(name, load="new_from_file"):
                self.check_pixels(GdkPixbuf.Pixbuf.new_from_file(path), reference)
            data = read(path)
            for chunk, by_type in ((7, True), (5, False), (4096, True)):
                with self.subTest(name, load="loader", chunk=chunk, by_type=by_type):
                    load = Incremental(data, chunk, by_type)
                    result = load.run()
                    self.assertIsInstance(result, GdkPixbuf.Pixbuf, result)
                    self.check_pixels(result, reference)
                    self.assertEqual(load.size, reference[:2])
                    if by_type:
                        # The size is known from the piece that completes
                        # the 36-byte header, not at the end.
                        self.assertLessEqual(load.size_at, max(36 + chunk - 1, chunk))

    def test_found_by_magic_and_by_extension(self):
        renamed = FIXTURES["renamed, no extension"]
        self.assertEqual(Gio.content_type_guess(renamed, read(renamed)[:64])[0], "image/x-zeq")
        self.assertEqual(Gio.content_type_guess(work_path("any.zeq"), None)[0], "image/x-zeq")
        fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(renamed)
        self.assertIsNotNone(fmt)
        self.assertEqual(fmt.get_name(), "zeq")
        self.assertEqual(fmt.get_mime_types(), ["image/x-zeq"])
        self.assertEqual((width, height), reference_rgb(renamed)[:2])

    def test_size_requested_by_the_caller(self):
        # The loader delivers the whole image; gdk-pixbuf scales it.
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(FIXTURES["colour photograph"], 100, 100)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (100, 100))


def patched(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


class RefusesBadFiles(unittest.TestCase):
    def cases(self):
        colour = read(FIXTURES["colour photograph"])
        return [
            # name, bytes, error code, words in the message, fails by byte
            ("truncated in its data", colour[: len(colour) // 2],
             GdkPixbuf.PixbufError.CORRUPT_IMAGE, "Stream-Read-Error", None),
            ("truncated in its header", colour[:20],
             GdkPixbuf.PixbufError.CORRUPT_IMAGE, "36-byte header", None),
            ("bomb: 65535 x 65535 colour in 150 bytes", bomb(),
             GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY, "65535 x 65535", 36),
            ("unknown pixel type", patched(colour, 7, "<B", 16),
             GdkPixbuf.PixbufError.CORRUPT_IMAGE, "pixel type 16", 36),
            ("no pixels", patched(colour, 3, "<H", 0),
             GdkPixbuf.PixbufError.CORRUPT_IMAGE, "empty", 36),
            ("more levels than a decoder holds", patched(colour, 8, "<B", 17),
             GdkPixbuf.PixbufError.CORRUPT_IMAGE, "17 levels", None),
            ("value width 0", patched(colour, 34, "<B", 0),
             GdkPixbuf.PixbufError.CORRUPT_IMAGE, "value width 0", None),
            ("huge counts", patched(colour, 9, "<I", 0xFFFFFFFF),
             GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY, "MiB", 36),
        ]

    def test_errors_not_crashes(self):
        for name, data, code, words, fails_by in self.cases():
            path = work_path("bad.zeq")
            with open(path, "wb") as f:
                f.write(data)
            with self.subTest(name, load="new_from_file"):
                with self.assertRaises(GLib.Error) as caught:
                    GdkPixbuf.Pixbuf.new_from_file(path)
                self.assertEqual(caught.exception.domain, "gdk-pixbuf-error-quark")
                self.assertEqual(caught.exception.code, int(code))
                self.assertIn(words, caught.exception.message)
            with self.subTest(name, load="loader"):
                load = Incremental(data, 7, by_type=True)
                error = load.run()
                self.assertIsInstance(error, GLib.Error)
                self.assertEqual(error.code, int(code))
                self.assertIn(words, error.message)
                if fails_by is not None:
                    # Refused at the piece that completes the header, before
                    # the caller hears of a size or anything is decoded.
                    self.assertLess(load.fed, fails_by + 7)
                    self.assertIsNone(load.size)


class ModuleAndThumbnailer(unittest.TestCase):
    def test_only_the_module_interface_is_exported(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LOADER], check=True,
                             capture_output=True, text=True).stdout
        names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
        self.assertEqual(names, ["fill_info", "fill_vtable"])

    def test_thumbnailer_exec_line_writes_a_thumbnail(self):
        entry = {}
        with open(THUMBNAILER) as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    entry[key] = value
        self.assertIn("image/x-zeq", entry["MimeType"].split(";"))
        source = FIXTURES["colour photograph"]
        out = work_path("thumbnail.png")
        fields = {"%s": "64", "%u": GLib.filename_to_uri(source, None), "%o": out,
                  "%i": source}
        argv = [fields.get(arg, arg) for arg in shlex.split(entry["Exec"])]
        subprocess.run(argv, check=True, timeout=120)
        loader = GdkPixbuf.PixbufLoader.new_with_type("png")
        loader.write(read(out))
        loader.close()
        thumbnail = loader.get_pixbuf()
        self.assertEqual((thumbnail.get_width(), thumbnail.get_height()), (64, 64))
        # The thumbnail shows this image: each of its pixels is near the
        # mean of the block of zeq decode's pixels that it covers.
        width, height, rgb = reference_rgb(source)
        self.assertEqual((width % 64, height), (0, width))
        n = width // 64
        channels, stride = thumbnail.get_n_channels(), thumbnail.get_rowstride()
        thumb = thumbnail.read_pixel_bytes().get_data()
        total = 0
        for ty in range(64):
            for tx in range(64):
                for c in range(3):
                    block = sum(rgb[((ty * n + y) * width + tx * n + x) * 3 + c]
                                for y in range(n) for x in range(n)) / (n * n)
                    total += abs(thumb[ty * stride + tx * channels + c] - block)
        self.assertLess(total / (64 * 64 * 3), 4.0)

if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
