"""zeq.decode, zeq.info and zeq.encode against the zeq tool built beside
them: the same pixels as zeq decode, the same header as zeq info, the same
file as zeq encode with the same options."""

import errno
import faulthandler
import io
import math
import os
import pathlib
import struct
import threading
import warnings

import numpy
import pytest

import zeq
from conftest import picture, psnr, reference_decode, run_zeq, write_pnm, zeq_file

# Pictures and the zeq encode options their files are made with: grey and
# colour, odd sides, every level count up to deep, narrow and mixed widths.
FILES = {
    "grey": ((37, 29, 1), ("--levels", "2")),
    "grey-narrow": ((64, 16, 1), ("--bits", "5", "--threshold", "0")),
    "colour": ((64, 48, 3), ("--levels", "3")),
    "colour-odd": ((101, 77, 3), ("--levels", "4", "--bits", "8,5,6", "--threshold", "2")),
    "colour-tiny": ((2, 3, 3), ("--levels", "0", "--bits", "3")),
}


@pytest.fixture(params=sorted(FILES))
def made(request, tmp_path):
    """(name, source pixels, .zeq path) of one of FILES, made by zeq encode."""
    (width, height, channels), options = FILES[request.param]
    pixels = picture(width, height, channels, seed=len(request.param))
    return request.param, pixels, zeq_file(tmp_path, request.param, pixels, *options)


def read_bytes(path):
    return pathlib.Path(path).read_bytes()


# ---- decode ----------------------------------------------------------------

def test_decode_gives_zeq_decodes_pixels(made, tmp_path):
    name, source, path = made
    expected = reference_decode(path, tmp_path)
    data = read_bytes(path)
    # A str path, a PathLike, bytes, bytearray, memoryview, a binary file.
    for given in (str(path), path, data, bytearray(data), memoryview(data), io.BytesIO(data)):
        pixels = zeq.decode(given)
        assert pixels.dtype == numpy.uint8, type(given)
        assert pixels.shape == source.shape, type(given)
        assert pixels.flags.c_contiguous and pixels.flags.writeable
        numpy.testing.assert_array_equal(pixels, expected, err_msg=f"{name} from {type(given)}")


def test_decode_of_a_strided_buffer(made):
    # Every other byte of a buffer twice as long: not contiguous.
    _, _, path = made
    data = numpy.frombuffer(read_bytes(path), dtype=numpy.uint8)
    spread = numpy.zeros(2 * data.size, dtype=numpy.uint8)
    spread[::2] = data
    numpy.testing.assert_array_equal(zeq.decode(memoryview(spread[::2])), zeq.decode(path))


def test_decoded_arrays_are_independent(made):
    _, _, path = made
    first = zeq.decode(path)
    first[...] = 0
    assert zeq.decode(path).any()


def test_decode_ignores_bytes_after_the_image(made):
    _, _, path = made
    data = read_bytes(path)
    numpy.testing.assert_array_equal(zeq.decode(data + b"trailing"), zeq.decode(data))


# ---- info ------------------------------------------------------------------

def tool_info(path):
    fields = {}
    for line in run_zeq("info", path).splitlines():
        key, _, value = line.partition(": ")
        fields[key] = value
    return fields


def test_info_gives_the_header(made):
    _, source, path = made
    expected = tool_info(path)
    for given in (path, read_bytes(path)):
        header = zeq.info(given)
        assert header.magic == b"ZEQ"
        assert (header.width, header.height) == (source.shape[1], source.shape[0])
        assert header.pixel_type == int(expected["pixelType"])
        assert header.levels == int(expected["levels"])
        for c in range(3):
            assert header.symbol_count[c] == int(expected[f"symbolCount[{c}]"])
            assert header.value_count[c] == int(expected[f"valueCount[{c}]"])
            assert header.value_bits[c] == int(expected[f"valueBits[{c}]"])
        assert header.channels == int(expected["channels"])
        assert header.mode == ("L" if source.ndim == 2 else "RGB")


def test_info_checks_nothing():
    # As every reader of the format: the magic and the pixel type are
    # reported as stored; only decode refuses what it cannot decode.
    head = b"PNG" + struct.pack("<HHBB3I3I3B", 7, 9, 16, 40, 1, 2, 3, 4, 5, 6, 9, 8, 7)
    header = zeq.info(head)
    assert header == zeq.Info(b"PNG", 7, 9, 16, 40, (1, 2, 3), (4, 5, 6), (9, 8, 7))
    assert header.channels == 0 and header.mode is None


# ---- encode: the explicit road --------------------------------------------

# (channels, zeq.encode options, the same as zeq encode options)
EXPLICIT = [
    (1, {"levels": 3}, ("--levels", "3")),
    (1, {"bits": 5, "threshold": 1.5}, ("--bits", "5", "--threshold", "1.5")),
    (1, {"threshold": 0}, ("--threshold", "0")),
    (3, {"levels": 2}, ("--levels", "2")),
    (3, {"bits": 6}, ("--bits", "6")),
    (3, {"bits": (8, 5, 4), "levels": 4, "threshold": 7}, ("--bits", "8,5,4", "--levels", "4", "--threshold", "7")),
    (3, {"levels": 0, "bits": [2, 1, 3]}, ("--levels", "0", "--bits", "2,1,3")),
]


@pytest.mark.parametrize("channels, options, tool_options", EXPLICIT)
def test_explicit_encode_writes_zeq_encodes_file(channels, options, tool_options, tmp_path):
    source = picture(83, 45, channels, seed=7)
    expected = read_bytes(zeq_file(tmp_path, "tool", source, *tool_options))
    out = tmp_path / "module.zeq"
    assert zeq.encode(source, out, **options) == len(expected)
    assert read_bytes(out) == expected
    assert zeq.encode(source, **options) == expected  # bytes, no path


# ---- encode: the targets ----------------------------------------------------

TARGETS = [
    (3, {}, ()),  # the default quality
    (1, {}, ()),
    (3, {"quality": 30}, ("--quality", "30")),
    (1, {"quality": 90}, ("--quality", "90")),
    (3, {"size": 3000}, ("--size", "3000")),
    (1, {"size": 2500}, ("--size", "2500")),
    (3, {"psnr": 38}, ("--psnr", "38")),
    (1, {"psnr": 45}, ("--psnr", "45")),
    (3, {"quality": 60, "levels": 3, "bits": 7}, ("--quality", "60", "--levels", "3", "--bits", "7")),
    (3, {"psnr": 36, "bits": (8, 6, 6)}, ("--psnr", "36", "--bits", "8,6,6")),
    (3, {"size": 3000, "effort": 2}, ("--size", "3000", "--effort", "2")),
    (1, {"psnr": 40, "effort": 1}, ("--psnr", "40", "--effort", "1")),
]


@pytest.mark.parametrize("channels, options, tool_options", TARGETS)
def test_targets_write_zeq_encodes_file(channels, options, tool_options, tmp_path):
    source = picture(96, 64, channels, seed=4)
    expected = read_bytes(zeq_file(tmp_path, "tool", source, *tool_options))
    assert zeq.encode(source, **options) == expected
    out = tmp_path / "module.zeq"
    assert zeq.encode(source, out, threads=1, **options) == len(expected)
    assert read_bytes(out) == expected


@pytest.mark.parametrize("channels", [1, 3])
def test_targets_keep_their_promise(channels):
    source = picture(96, 64, channels, seed=9)
    for size in (1500, 4000):
        data = zeq.encode(source, size=size)
        assert size * 0.9 <= len(data) <= size  # the largest file that fits
    for target in (33.0, 42.0):
        assert target <= psnr(zeq.decode(zeq.encode(source, psnr=target)), source) < target + 1.5
    # More quality: a larger file, closer to the source.
    coarse, fine = zeq.encode(source, quality=25), zeq.encode(source, quality=85)
    assert len(coarse) < len(fine)
    assert psnr(zeq.decode(coarse), source) + 5 < psnr(zeq.decode(fine), source)
    assert zeq.encode(source) == zeq.encode(source, quality=75)
    # Effort keeps the size and never decodes worse than the search alone.
    plain = zeq.encode(source, size=4000, effort=0)
    for effort in (1, 4):
        worked = zeq.encode(source, size=4000, effort=effort)
        assert len(worked) <= 4000
        assert psnr(zeq.decode(worked), source) >= psnr(zeq.decode(plain), source)


def test_a_target_no_file_reaches():
    with pytest.raises(zeq.TargetError, match="smallest file this image takes is"):
        zeq.encode(picture(96, 64, 3), size=40)


def test_an_encode_above_its_memory_limit(tmp_path):
    out = tmp_path / "never.zeq"
    with pytest.raises(zeq.OutOfMemoryError, match="rate control needs about"):
        zeq.encode(picture(96, 64, 3), out, quality=50, max_memory=1)
    assert not out.exists()


def test_encode_takes_views_and_pillow_images(tmp_path):
    from PIL import Image

    source = picture(60, 40, 3, seed=3)
    expected = zeq.encode(source, levels=3)
    # A Fortran-ordered copy, a flipped view, a Pillow image: the same pixels.
    assert zeq.encode(numpy.asfortranarray(source), levels=3) == expected
    assert zeq.encode(source[::-1][::-1], levels=3) == expected
    assert zeq.encode(Image.fromarray(source), levels=3) == expected
    # A strided crop encodes the crop.
    crop = numpy.ascontiguousarray(source[5:25, 10:50])
    assert zeq.encode(source[5:25, 10:50], levels=2) == zeq.encode(crop, levels=2)


def test_encode_round_trip_keeps_channels_in_place():
    # Red, green and blue of very different brightness: a swap of channels
    # or of rows and columns would show in the means and the PSNR.
    source = picture(96, 64, 3, seed=5)
    source[..., 0] //= 4
    source[..., 2] = 255 - source[..., 2] // 3
    decoded = zeq.decode(zeq.encode(source, bits=8, threshold=0, levels=3))
    assert decoded.shape == source.shape
    assert psnr(decoded, source) > 35
    for c in range(3):
        assert abs(decoded[..., c].mean() - source[..., c].mean()) < 1.0


def test_encode_of_a_flat_picture_decodes_to_it():
    flat = numpy.full((16, 24), 77, dtype=numpy.uint8)
    numpy.testing.assert_array_equal(zeq.decode(zeq.encode(flat, levels=2)), flat)


# ---- errors ----------------------------------------------------------------

def test_missing_file(tmp_path):
    missing = tmp_path / "missing.zeq"
    for call in (zeq.decode, zeq.info):
        with pytest.raises(zeq.NotFoundError) as caught:
            call(missing)
        error = caught.value
        assert isinstance(error, FileNotFoundError) and isinstance(error, zeq.IoError)
        assert isinstance(error, zeq.Error)
        assert error.errno == errno.ENOENT and error.code == 2
        assert error.filename == str(missing)
        assert str(error) == f"{missing}: File not found"


def test_writing_into_a_missing_folder(tmp_path):
    with pytest.raises(zeq.IoError) as caught:
        zeq.encode(picture(8, 8, 1), tmp_path / "no" / "such.zeq", levels=1)
    assert isinstance(caught.value, OSError) and caught.value.code in (2, 3)


@pytest.mark.parametrize("keep", [0, 20, 35, 36, 60, -1])
def test_truncated_file(made, tmp_path, keep):
    _, _, path = made
    data = read_bytes(path)
    if keep > len(data) - 1:
        pytest.skip("the file is shorter")
    cut = data[:keep] if keep >= 0 else data[:-1]
    short = tmp_path / "short.zeq"
    short.write_bytes(cut)
    # From a file, the library's I/O error 100; from bytes, its stream error.
    with pytest.raises(zeq.IoError, match="Read past end of file") as caught:
        zeq.decode(short)
    assert caught.value.code == 100
    with pytest.raises(zeq.Error, match="Stream-Read-Error"):
        zeq.decode(cut)
    if len(cut) < 36:
        with pytest.raises(zeq.IoError, match="Read past end of file"):
            zeq.info(short)
        with pytest.raises(zeq.Error, match="Stream-Read-Error"):
            zeq.info(cut)


def test_not_a_zeq_image(tmp_path):
    png = tmp_path / "picture.png"
    from PIL import Image

    Image.fromarray(picture(40, 30, 3)).save(png)
    for given in (png, png.read_bytes()):
        with pytest.raises(zeq.Error, match="neither grey .8. nor colour .24."):
            zeq.decode(given)
    unknown = b"ZEQ" + struct.pack("<HHBB", 50, 40, 16, 0) + bytes(27)
    with pytest.raises(zeq.Error, match="pixel type 16"):
        zeq.decode(unknown)


def test_a_decompression_bomb_is_refused_before_any_work():
    # 65535 x 65535 colour pixels announced by a 60-byte image.
    bomb = b"ZEQ" + struct.pack("<HHBB3I3I3B", 65535, 65535, 24, 0, 1, 1, 1, 1, 1, 1, 8, 8, 8)
    bomb += bytes(3 * 16 + 6)
    with pytest.raises(zeq.OutOfMemoryError, match="65535 x 65535 pixels is above the limit") as caught:
        zeq.decode(bomb)
    assert isinstance(caught.value, MemoryError)
    assert zeq.DEFAULT_MAX_PIXELS == 1 << 28


def test_decode_limits(made):
    _, source, path = made
    pixels = source.shape[0] * source.shape[1]
    for given in (path, read_bytes(path)):
        with pytest.raises(zeq.OutOfMemoryError, match=f"above the limit of {pixels - 1} pixels"):
            zeq.decode(given, max_pixels=pixels - 1)
        with pytest.raises(zeq.OutOfMemoryError):
            zeq.decode(given, max_memory=100)
        numpy.testing.assert_array_equal(
            zeq.decode(given, max_pixels=pixels, max_memory=1 << 30), zeq.decode(path))
    for limit in ("max_pixels", "max_memory"):
        with pytest.raises(ValueError):
            zeq.decode(path, **{limit: -1})


def test_streams_that_end_early_warn_and_decode(tmp_path):
    # A grey file whose header gives channel 0 four symbols and no values:
    # a whole file, but its streams cover only the first codes.
    source = picture(24, 16, 1, seed=11)
    data = bytearray(read_bytes(zeq_file(tmp_path, "full", source, "--levels", "2")))
    data[9:13] = struct.pack("<I", 4)
    data[21:25] = struct.pack("<I", 0)
    short = tmp_path / "short.zeq"
    short.write_bytes(data)
    expected = reference_decode(short, tmp_path)  # zeq decode warns, exit 0
    for given in (short, bytes(data)):
        with pytest.warns(zeq.ShortStreamWarning,
                          match=r"premature end of the streams of channel 0 \(grey\): "
                                r"they cover \d of 384 codes"):
            pixels = zeq.decode(given)
        numpy.testing.assert_array_equal(pixels, expected)
    # A whole image warns of nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zeq.decode(tmp_path / "full.zeq")


@pytest.mark.parametrize("source", [12, 3.5, None, ["a"]])
def test_decode_of_what_is_neither_path_nor_data(source):
    with pytest.raises(TypeError):
        zeq.decode(source)


def test_embedded_null_in_a_file_name():
    with pytest.raises(ValueError):
        zeq.decode("a\0b.zeq")


@pytest.mark.parametrize("array, error", [
    (numpy.zeros((8, 8), dtype=numpy.float64), TypeError),
    (numpy.zeros((8, 8), dtype=numpy.uint16), TypeError),
    (numpy.zeros((8, 8), dtype=numpy.int8), TypeError),
    ([[1, 2], [3, 4]], TypeError),  # Python ints become int64
    (numpy.zeros((8, 8, 4), dtype=numpy.uint8), ValueError),
    (numpy.zeros((8, 8, 1), dtype=numpy.uint8), ValueError),
    (numpy.zeros(64, dtype=numpy.uint8), ValueError),
    (numpy.zeros((2, 8, 8, 3), dtype=numpy.uint8), ValueError),
    (numpy.zeros((1, 8), dtype=numpy.uint8), ValueError),  # below 2 x 2
    (numpy.zeros((8, 0, 3), dtype=numpy.uint8), ValueError),
    (numpy.zeros((2, 65536), dtype=numpy.uint8), ValueError),  # above 65535 per side
])
def test_encode_refuses_arrays(array, error, tmp_path):
    out = tmp_path / "never.zeq"
    with pytest.raises(error):
        zeq.encode(array, out, levels=0)
    assert not out.exists()


@pytest.mark.parametrize("channels, options, error, message", [
    # Ranges are the library's to check, in its words.
    (1, {"levels": 4}, ValueError, r"settings\.levels must be 0\.\.3 for a 16 x 16 image"),
    (1, {"levels": -1}, ValueError, r"settings\.levels must be 0\.\.3"),
    (1, {"levels": 2.5}, TypeError, "levels"),
    (1, {"bits": 0}, ValueError, r"settings\.bits must be 1\.\.8"),
    (3, {"bits": 9}, ValueError, r"settings\.bits must be 1\.\.8"),
    (3, {"bits": (8, 8)}, ValueError, "0, 1 or 3 widths for a colour image"),
    (1, {"bits": (8, 8, 8)}, ValueError, "at most 1 width for a grey image"),
    (1, {"bits": "8"}, TypeError, "bits"),
    (1, {"threshold": -1}, ValueError, "threshold must be 0 or more"),
    (1, {"threshold": math.nan}, ValueError, "threshold must be 0 or more"),
    (1, {"threshold": "4"}, TypeError, "threshold"),
    (3, {"quality": 50, "size": 1000}, ValueError, "one target"),
    (3, {"psnr": 40, "threshold": 2}, ValueError, "threshold goes with the explicit target only"),
    (3, {"quality": 101}, ValueError, r"settings\.quality must be 0\.\.100"),
    (3, {"quality": -1}, ValueError, r"settings\.quality must be 0\.\.100"),
    (3, {"quality": True}, TypeError, "quality"),
    (3, {"size": 0}, ValueError, r"settings\.size must be 1 or more"),
    (3, {"size": -5}, ValueError, r"settings\.size must be 1 or more"),
    (3, {"size": 10.5}, TypeError, "size"),
    (3, {"psnr": -3}, ValueError, r"settings\.psnr must be above 0"),
    (3, {"psnr": math.inf}, ValueError, r"settings\.psnr must be above 0"),
    (3, {"threads": -1}, ValueError, r"settings\.threads must be 0\.\.1024"),
    (3, {"max_memory": -1}, ValueError, "memoryLimit"),
    (3, {"size": 3000, "effort": 5}, ValueError, r"settings\.effort must be 0\.\.4"),
    (3, {"size": 3000, "effort": -1}, ValueError, r"settings\.effort must be 0\.\.4"),
    (3, {"size": 3000, "effort": 1 << 40}, ValueError, r"settings\.effort must be 0\.\.4"),
    (3, {"size": 3000, "effort": 1.5}, TypeError, "effort"),
    (3, {"levels": 2, "effort": 1}, ValueError, "effort goes with a rate-controlled target only"),
])
def test_encode_refuses_options(channels, options, error, message, tmp_path):
    out = tmp_path / "never.zeq"
    with pytest.raises(error, match=message):
        zeq.encode(picture(16, 16, channels), out, **options)
    assert not out.exists()


# ---- the interpreter's lock ------------------------------------------------

def in_thread(call):
    """Starts call() in a thread; returns a function that joins it and
    gives its result (or raises what it raised)."""
    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()

    def join():
        thread.join()
        if "error" in outcome:
            raise outcome["error"]
        return outcome["result"]

    return join


def test_decode_and_encode_let_other_threads_run(tmp_path):
    # A call blocked on a pipe inside the library can only be freed by this
    # thread: while the call held the interpreter's lock, this thread would
    # never run (the watchdog then ends the process with a traceback).
    fifo = tmp_path / "pipe.zeq"
    os.mkfifo(fifo)
    faulthandler.dump_traceback_later(120, exit=True)
    try:
        # decode waits in its open until this thread opens the pipe; a
        # header of pixel type 16 ends it after the header.
        join = in_thread(lambda: zeq.decode(fifo))
        with open(fifo, "wb") as pipe:
            pipe.write(b"ZEQ" + struct.pack("<HHBB", 50, 40, 16, 0) + bytes(27))
        with pytest.raises(zeq.Error, match="pixel type 16"):
            join()
        # encode fills the pipe (a file far larger than its buffer) and
        # waits until this thread reads.
        noise = numpy.random.default_rng(2).integers(0, 256, (512, 512), dtype=numpy.uint8)
        join = in_thread(lambda: zeq.encode(noise, fifo, levels=2, threshold=0))
        with open(fifo, "rb") as pipe:
            written = pipe.read()
        join()
        assert len(written) > 1 << 17
        assert written == zeq.encode(noise, levels=2, threshold=0)
    finally:
        faulthandler.cancel_dump_traceback_later()
