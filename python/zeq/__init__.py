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
FileNotFoundError; a size or PSNR no file reaches: :class:`zeq.TargetError`);
arguments the encoder cannot take are ValueError or TypeError.
"""

import numbers
import operator
import os
import warnings
from typing import NamedTuple, Optional, Tuple

import numpy

from . import _zeq
from ._errors import (Error, IoError, NotFoundError, OutOfMemoryError, ShortStreamWarning,
                      TargetError)

__all__ = [
    "decode",
    "encode",
    "info",
    "Info",
    "Error",
    "IoError",
    "NotFoundError",
    "OutOfMemoryError",
    "TargetError",
    "ShortStreamWarning",
]

#: The wave library's version.
__version__ = _zeq.library_version

#: The most pixels zeq.decode accepts unless told otherwise (16384 x 16384).
DEFAULT_MAX_PIXELS = _zeq.default_max_pixels

#: The header's pixel types: grey (one channel) and colour (Y, U, V).
PIXEL_TYPE_GREY = _zeq.pixel_type_grey
PIXEL_TYPE_COLOUR = _zeq.pixel_type_colour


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


def decode(source, *, max_pixels=None, max_memory=0) -> numpy.ndarray:
    """The pixels of a .zeq image as a new uint8 array: H x W for a grey
    image, H x W x 3 (R, G, B) for colour. ``source`` is a file name (str or
    os.PathLike), bytes-like data (decoded from memory), or a binary file
    object (read whole).

    The limits, each checked right after the header is read and before any
    work: ``max_pixels``, the most pixels (width x height) accepted (None:
    the library's default, zeq.DEFAULT_MAX_PIXELS, 2**28); ``max_memory``,
    bytes of working memory the decode may take (0: the library's default,
    a share of the physical memory).

    Raises zeq.Error (an image that cannot be decoded, a pixel type other
    than grey or colour), zeq.IoError (the file), zeq.OutOfMemoryError (an
    image above either limit). Warns with zeq.ShortStreamWarning when a
    channel's streams end before they cover the image: the rest of it
    decodes as zero codes, the image is defined but not the one that was
    encoded (a writer that stopped early, a damaged file)."""
    limits = _zeq.DecodeLimits()
    limits.max_memory = _at_least_zero("max_memory", max_memory)
    if max_pixels is not None:
        limits.max_pixels = _at_least_zero("max_pixels", max_pixels)
    kind, what = _source(source)
    if kind == "file":
        pixels, coverage = _zeq.decode_file(what, limits)
    else:
        pixels, coverage = _zeq.decode_bytes(what, limits)
    _warn_of_short_streams(coverage, os.fsdecode(what) if kind == "file" else None)
    return pixels


def _warn_of_short_streams(coverage, name):
    """A ShortStreamWarning for each channel whose streams end before they
    cover the image (the rest of it decodes as zero codes), as zeq decode
    warns."""
    channels, codes, covered = coverage
    names = ("grey",) if channels == 1 else ("Y", "U", "V")
    for c in range(channels):
        if covered[c] < codes:
            where = f"{name}: " if name is not None else ""
            warnings.warn(
                f"{where}premature end of the streams of channel {c} ({names[c]}): they "
                f"cover {covered[c]} of {codes} codes; the rest decode as zero",
                ShortStreamWarning, stacklevel=3)


def _at_least_zero(name, value):
    number = _whole(name, value)
    if number < 0:
        raise ValueError(f"{name} must be 0 or more, not {number}")
    return number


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


def _whole(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None


def _number(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    return float(value)


def _bits(bits):
    """One width for every channel, or one per channel (Y, U, V)."""
    if hasattr(bits, "__index__"):
        return [_whole("bits", bits)]
    if isinstance(bits, (str, bytes)) or not hasattr(bits, "__iter__"):
        raise TypeError(f"bits must be a whole number or a sequence of them, not {bits!r}")
    return [_whole("bits", b) for b in bits]


def encode(array, path=None, *, quality=None, size=None, psnr=None, levels=None,
           bits=None, threshold=None, threads=0, max_memory=0, effort=None):
    """Encodes uint8 pixels (H x W grey or H x W x 3 R, G, B; anything
    numpy.asarray turns into that, such as a Pillow image of mode "L" or
    "RGB") to a .zeq image with the library's encoder, the one zeq encode
    runs. Writes the file ``path`` and returns its size in bytes, or returns
    the file's bytes when no path is given.

    One target at most: ``quality`` (0 to 100), ``size`` (bytes of the file,
    at most) or ``psnr`` (dB, at least; RGB PSNR for colour); ``levels`` and
    ``bits`` then fix those choices of the search. Without a target,
    ``levels`` (0 up to what the image allows), ``bits`` (1 to 8: one width,
    or Y, U, V widths) and ``threshold`` (details of at most this magnitude
    become zero) take the explicit road, each unset one at its default (5
    levels or fewer, bits 8 grey and 8, 7, 7 colour, threshold 4). With none
    of them the image is encoded at the default quality, 75. The same options
    give the same bytes as zeq encode.

    ``effort`` (0 to 4, with a target only): how hard the encoder then works
    on the codes, moving them where the decoder's own synthesis says the file
    gains (more PSNR at the same size, fewer bytes at the same PSNR); each
    step is slower. None: the library's default, as zeq encode without
    --effort.

    ``threads``: the search's threads, 0 for every core (the file does not
    depend on it). ``max_memory``: bytes of working memory the encode may
    take, 0 for the library's default; more is refused with
    zeq.OutOfMemoryError before the work starts.

    Raises TypeError or ValueError (with the library's message) for pixels
    or options it cannot take, zeq.TargetError for a size or PSNR that no
    file of the image reaches, zeq.IoError when the file cannot be
    written."""
    pixels = _pixels(array)
    request = _zeq.EncodeRequest()
    targets = [name for name, value in (("quality", quality), ("size", size), ("psnr", psnr))
               if value is not None]
    if len(targets) > 1:
        raise ValueError(f"give one target at most, not {' and '.join(targets)}")
    if quality is not None:
        request.quality = _number("quality", quality)
    if size is not None:
        request.size = _whole("size", size)
    if psnr is not None:
        request.psnr = _number("psnr", psnr)
    if levels is not None:
        request.levels = _whole("levels", levels)
    if bits is not None:
        request.bits = _bits(bits)
    if threshold is not None:
        request.threshold = _number("threshold", threshold)
    request.threads = _whole("threads", threads)
    request.memory_limit = _whole("max_memory", max_memory)
    if effort is not None:
        request.effort = _whole("effort", effort)
    if targets:
        request.target = targets[0]
    elif levels is not None or bits is not None or threshold is not None:
        request.target = "explicit"
    else:
        request.target = "quality"  # the library's default quality

    file_name = None
    if path is not None:
        file_name = os.fsencode(path)
        if b"\0" in file_name:
            raise ValueError("embedded null byte in the file name")
    return _zeq.encode(pixels, file_name, request)
