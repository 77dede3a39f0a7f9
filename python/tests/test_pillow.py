"""The Pillow plugin: open, mode, size and pixels against zeq decode; save
and reopen; the extension and the MIME type."""

import io
import struct

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import zeq
import zeq.pillow
from conftest import picture, reference_decode, zeq_file


@pytest.fixture(params=[(1, "L"), (3, "RGB")], ids=["grey", "colour"])
def made(request, tmp_path):
    """(mode, source pixels, .zeq path made by zeq encode)."""
    channels, mode = request.param
    pixels = picture(53, 31, channels, seed=channels)
    return mode, pixels, zeq_file(tmp_path, mode, pixels, "--levels", "3")


def test_registered():
    assert Image.registered_extensions()[".zeq"] == "ZEQ"
    assert Image.MIME["ZEQ"] == "image/x-zeq"
    assert "ZEQ" in Image.OPEN and "ZEQ" in Image.SAVE


def test_open(made, tmp_path):
    mode, source, path = made
    with Image.open(path) as image:
        assert image.format == "ZEQ"
        assert image.get_format_mimetype() == "image/x-zeq"
        assert image.mode == mode
        assert image.size == (source.shape[1], source.shape[0])
        assert image.info["levels"] == 3
        numpy.testing.assert_array_equal(numpy.asarray(image), reference_decode(path, tmp_path))


def test_open_from_a_file_object_and_a_renamed_file(made, tmp_path):
    _, _, path = made
    expected = zeq.decode(path)
    with Image.open(io.BytesIO(path.read_bytes())) as image:
        numpy.testing.assert_array_equal(numpy.asarray(image), expected)
    renamed = tmp_path / "picture.dat"  # found by its magic, not its name
    renamed.write_bytes(path.read_bytes())
    with Image.open(renamed) as image:
        assert image.format == "ZEQ"
        numpy.testing.assert_array_equal(numpy.asarray(image), expected)


def test_convert_to_png(made, tmp_path):
    _, _, path = made
    png = tmp_path / "out.png"
    Image.open(path).save(png)
    with Image.open(png) as image:
        assert image.format == "PNG"
        numpy.testing.assert_array_equal(numpy.asarray(image), zeq.decode(path))


@pytest.mark.parametrize("options", [
    {}, {"quality": 80}, {"size": 2000}, {"psnr": 40}, {"levels": 2}, {"bits": 6, "threshold": 1}])
def test_save_and_reopen(made, tmp_path, options):
    mode, source, _ = made
    out = tmp_path / "saved.zeq"
    Image.fromarray(source, mode).save(out, **options)
    # The file is zeq.encode's with the same options, and reads back.
    assert out.read_bytes() == zeq.encode(source, **options)
    with Image.open(out) as image:
        assert image.mode == mode and image.size == (source.shape[1], source.shape[0])
        numpy.testing.assert_array_equal(numpy.asarray(image), zeq.decode(out))
    buffer = io.BytesIO()
    Image.fromarray(source, mode).save(buffer, format="ZEQ", **options)
    assert buffer.getvalue() == out.read_bytes()


def test_save_converts_modes_without_loss(tmp_path):
    grey = picture(20, 12, 1)
    bilevel = Image.fromarray(grey).convert("1")
    bilevel.save(tmp_path / "bilevel.zeq", levels=1)
    assert Image.open(tmp_path / "bilevel.zeq").mode == "L"
    palette = Image.fromarray(picture(20, 12, 3)).convert("P")
    palette.save(tmp_path / "palette.zeq", levels=1)
    with Image.open(tmp_path / "palette.zeq") as image:
        assert image.mode == "RGB"
        expected = zeq.encode(numpy.asarray(palette.convert("RGB")), levels=1)
        assert (tmp_path / "palette.zeq").read_bytes() == expected


@pytest.mark.parametrize("mode", ["RGBA", "LA", "I", "F"])
def test_save_refuses_modes_it_cannot_hold(mode, tmp_path):
    image = Image.new(mode, (8, 8))
    with pytest.raises(OSError, match=f"cannot write mode {mode} as ZEQ"):
        image.save(tmp_path / "never.zeq", levels=1)


def test_other_formats_are_left_alone(tmp_path):
    png = tmp_path / "picture.png"
    Image.fromarray(picture(10, 10, 3)).save(png)
    assert Image.open(png).format == "PNG"


def test_a_header_it_cannot_decode_is_not_identified(tmp_path):
    unknown = tmp_path / "unknown.zeq"
    unknown.write_bytes(b"ZEQ" + struct.pack("<HHBB", 50, 40, 16, 0) + bytes(27))
    with pytest.raises(UnidentifiedImageError):
        Image.open(unknown)
    stub = tmp_path / "stub.zeq"
    stub.write_bytes(b"ZEQ\x05\x00")
    with pytest.raises(UnidentifiedImageError):
        Image.open(stub)


def test_pillows_own_size_limit_applies(tmp_path):
    # 65535 x 65535 announced by a 36-byte header: refused at open.
    bomb = tmp_path / "bomb.zeq"
    bomb.write_bytes(b"ZEQ" + struct.pack("<HHBB3I3I3B", 65535, 65535, 24, 0, 1, 1, 1, 1, 1, 1, 8, 8, 8))
    with pytest.raises(Image.DecompressionBombError):
        Image.open(bomb)


def test_a_truncated_file_opens_but_does_not_load(made, tmp_path):
    _, _, path = made
    short = tmp_path / "short.zeq"
    short.write_bytes(path.read_bytes()[:-10])
    with Image.open(short) as image:  # the header is whole
        with pytest.raises(OSError, match="Stream-Read-Error"):
            image.load()
