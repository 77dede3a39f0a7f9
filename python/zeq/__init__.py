"""Read and write .zeq images, the files of the wave wavelet codec, as numpy
arrays.

    import zeq
    pixels = zeq.decode("photo.zeq")          # H x W x 3 uint8 (grey: H x W)
    zeq.info("photo.zeq").width               # the header's fields
    zeq.encode(pixels, "copy.zeq", quality=80)
    data = zeq.encode(pixels, levels=4, bits=(8, 6, 6), threshold=2)

``import zeq.pillow`` teaches Pillow to open and save .zeq files.
Failures of the library are :class:`zeq.Error` (files: :class:`zeq.IoError`,
an OSError; a missing file: :class:`zeq.NotFoundError`, a
FileNotFoundError); arguments the encoder cannot take are ValueError or
TypeError.
"""

import math
import numbers
import operator
import os
import tempfile
from typing import NamedTuple, Optional, Tuple

import numpy

from . import _zeq
from ._errors import Error, IoError, NotFoundError, OutOfMemoryError

__all__ = [
    "decode",
    "encode",
    "info",
    "Info",
    "Error",
    "IoError",
    "NotFoundError",
    "OutOfMemoryError",
]

#: The wave library's version.
__version__ = _zeq.library_version

PIXEL_TYPE_GREY = 8
PIXEL_TYPE_COLOUR = 24


class Info(NamedTuple):
    """The 36-byte header of a .zeq file, field by field, as stored: readers
    check none of it. A grey image uses only the first entry of each
    per-channel triple."""

    magic: bytes  # b"ZEQ"
    width: int
    height: int
    pixel_type: int  # 8 grey, 24 colour; any other decodes to nothing
    levels: int  # wavelet decomposition levels
    symbol_count: Tuple[int, int, int]  # 2-bit symbols per channel
    value_count: Tuple[int, int, int]  # packed values per channel
    value_bits: Tuple[int, int, int]  # bits per value, per channel

    @property
    def channels(self) -> int:
        """1 for grey (Y), 3 for colour (Y, U, V), 0 for any other pixel type."""
        return {PIXEL_TYPE_GREY: 1, PIXEL_TYPE_COLOUR: 3}.get(self.pixel_type, 0)

    @property
    def mode(self) -> Optional[str]:
        """Pillow's mode for the pixels: "L" (grey), "RGB" (colour) or None."""
        return {PIXEL_TYPE_GREY: "L", PIXEL_TYPE_COLOUR: "RGB"}.get(self.pixel_type)


def _source(source):
    """("file", path as the file system's bytes) or ("bytes", a contiguous
    byte memoryview) for what decode and info accept."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fsencode(source)
        if b"\0" in path:
            raise ValueError("embedded null byte in the file name")
        return "file", path
    if hasattr(source, "read"):
        source = source.read()
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError(
            "expected a file name (str or os.PathLike), bytes-like data or a "
            f"binary file, got {type(source).__name__}"
        ) from None
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    if view.ndim != 1 or view.format != "B":
        view = view.cast("B")
    return "bytes", view


def info(source) -> Info:
    """The header of a .zeq image: ``source`` is a file name (str or
    os.PathLike), bytes-like data, or a binary file object."""
    kind, what = _source(source)
    if kind == "file":
        fields = _zeq.read_header_file(what)
    else:
        fields = _zeq.read_header_bytes(what)
    return Info(*fields)


def decode(source) -> numpy.ndarray:
    """The pixels of a .zeq image as a new uint8 array: H x W for a grey
    image, H x W x 3 (R, G, B) for colour. ``source`` is a file name (str or
    os.PathLike), bytes-like data (decoded from memory), or a binary file
    object (read whole). Raises zeq.Error (an image that cannot be decoded,
    a pixel type other than grey or colour), zeq.IoError (the file),
    zeq.OutOfMemoryError (above the decoder's memory limit)."""
    kind, what = _source(source)
    if kind == "file":
        return _zeq.decode_file(what)
    return _zeq.decode_bytes(what)


def _pixels(array) -> numpy.ndarray:
    pixels = numpy.asarray(array)
    if pixels.dtype != numpy.uint8:
        raise TypeError(f"zeq.encode takes uint8 pixels, not {pixels.dtype}")
    if not (pixels.ndim == 2 or (pixels.ndim == 3 and pixels.shape[2] == 3)):
        raise ValueError(
            "zeq.encode takes an H x W (grey) or H x W x 3 (colour) array, "
            f"not one of shape {pixels.shape}"
        )
    return numpy.ascontiguousarray(pixels)


def _deepest_levels(width, height):
    """The deepest levels an image of this size takes, as zeq encode counts
    them: every analysis step needs at least 2 x 2 pixels, and the decoder
    takes at most 16 levels."""
    levels = 0
    while levels < _zeq.max_decoder_levels and (width >> (levels + 1)) >= 2 and (
        height >> (levels + 1)
    ) >= 2:
        levels += 1
    return levels


def _whole(name, value):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None


def _number(name, value):
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, not {value!r}")
    return number


def _bits(bits, grey):
    """Three widths for the encoder: grey takes one (and stores 0 for the
    channels it lacks), colour one for all or one per channel (Y, U, V)."""
    if bits is None:
        return (_zeq.default_grey_bits, 0, 0) if grey else (
            _zeq.default_luma_bits, _zeq.default_chroma_bits, _zeq.default_chroma_bits)
    widths = [bits] if isinstance(bits, int) or hasattr(bits, "__index__") else list(bits)
    widths = [_whole("bits", b) for b in widths]
    if grey and len(widths) != 1:
        raise ValueError(f"bits: the image is grey, so it takes one width, not {len(widths)}")
    if not grey and len(widths) not in (1, 3):
        raise ValueError(f"bits: a colour image takes one width or three (Y, U, V), not {len(widths)}")
    for b in widths:
        if not 1 <= b <= 8:
            raise ValueError(f"bits: every width is a whole number from 1 to 8, not {b}")
    if grey:
        return (widths[0], 0, 0)
    return tuple(widths * 3) if len(widths) == 1 else tuple(widths)


def encode(array, path=None, *, quality=None, size=None, psnr=None, levels=None,
           bits=None, threshold=None):
    """Encodes uint8 pixels (H x W grey or H x W x 3 R, G, B; anything
    numpy.asarray turns into that, such as a Pillow image of mode "L" or
    "RGB") to a .zeq image. Writes the file ``path`` and returns its size in
    bytes, or returns the file's bytes when no path is given.

    One target at most: ``quality`` (0 to 100), ``size`` (bytes of the file,
    at most) or ``psnr`` (dB, at least); ``levels`` and ``bits`` then fix
    those choices of the search. Without a target, ``levels`` (0 up to what
    the image allows), ``bits`` (1 to 8: one width, or Y, U, V widths) and
    ``threshold`` (details of at most this magnitude become zero) take the
    explicit road, each defaulting to what zeq encode uses. With none of
    them the image is encoded at zeq encode's default quality. The same
    options give the same bytes as zeq encode."""
    pixels = _pixels(array)
    height, width = pixels.shape[:2]
    if width < 2 or height < 2:
        raise ValueError(
            f"the image is {width} x {height} pixels; zeq encodes images of at least 2 x 2 pixels")
    if width > 65535 or height > 65535:
        raise ValueError(
            f"the image is {width} x {height} pixels; a .zeq image holds at most 65535 pixels per side")
    grey = pixels.ndim == 2

    targets = [name for name, value in (("quality", quality), ("size", size), ("psnr", psnr))
               if value is not None]
    if len(targets) > 1:
        raise ValueError(f"give one target at most, not {' and '.join(targets)}")
    if targets and threshold is not None:
        raise ValueError(f"threshold does not go with a target ({targets[0]}): the search chooses it")

    deepest = _deepest_levels(width, height)
    if levels is not None:
        levels = _whole("levels", levels)
        if not 0 <= levels <= deepest:
            raise ValueError(
                f"levels {levels} is out of range for this {width} x {height} image: "
                f"it takes 0 to {deepest} (every step needs at least 2 x 2 pixels)")
    widths = _bits(bits, grey) if bits is not None else None
    if threshold is not None:
        threshold = _number("threshold", threshold)
        if threshold < 0:
            raise ValueError(f"threshold must be 0 or more, not {threshold!r}")

    if targets or (levels is None and widths is None and threshold is None):
        _check_target(quality, size, psnr)
        raise NotImplementedError(
            "zeq.encode: the quality, size and psnr targets (and the default quality) need "
            "the library's rate control, which this build does not have yet; give levels, "
            "bits or threshold for the explicit road")

    if levels is None:
        levels = min(_zeq.default_levels, deepest)
    if widths is None:
        widths = _bits(None, grey)
    if threshold is None:
        threshold = _zeq.default_threshold

    def write(file_name):
        _zeq.encode_file(pixels, file_name, levels, widths, threshold)

    return _write(write, path)


def _check_target(quality, size, psnr):
    if quality is not None:
        quality = _number("quality", quality)
        if not 0 <= quality <= 100:
            raise ValueError(f"quality must be 0 to 100, not {quality!r}")
    if size is not None:
        size = _whole("size", size)
        if size <= 0:
            raise ValueError(f"size must be a number of bytes above 0, not {size!r}")
    if psnr is not None:
        psnr = _number("psnr", psnr)
        if psnr <= 0:
            raise ValueError(f"psnr must be above 0 dB, not {psnr!r}")


def _write(write, path):
    """Runs write(file name) onto ``path`` and returns the file's size, or
    onto a temporary file whose bytes it returns."""
    if path is not None:
        file_name = os.fsencode(path)
        if b"\0" in file_name:
            raise ValueError("embedded null byte in the file name")
        write(file_name)
        return os.stat(file_name).st_size
    handle, temporary = tempfile.mkstemp(suffix=".zeq")
    os.close(handle)
    try:
        write(os.fsencode(temporary))
        with open(temporary, "rb") as file:
            return file.read()
    finally:
        os.unlink(temporary)
