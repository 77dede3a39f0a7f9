"""A Pillow plugin for .zeq images. Importing it registers the format "ZEQ":

    import zeq.pillow
    from PIL import Image
    Image.open("photo.zeq").save("photo.png")
    Image.open("photo.png").save("photo.zeq", quality=80)

Opens grey images as mode "L" and colour images as "RGB", recognised by the
magic "ZEQ" at the start of the file. Saves "L" and "RGB" images with the
save parameters of zeq.encode (quality, size, psnr, levels, bits and
threshold); "1" is saved as "L", and "P" without transparency, "RGBX",
"CMYK", "YCbCr", "LAB" and "HSV" as "RGB". Modes that the format cannot
hold without loss (alpha, more than 8 bits) are refused with OSError, as
Pillow's JPEG writer refuses them. Registers
the extension ".zeq" and the MIME type "image/x-zeq".
"""

from PIL import Image, ImageFile

import zeq

FORMAT = "ZEQ"
MIME = "image/x-zeq"
EXTENSION = ".zeq"

# The save parameters that zeq.encode takes.
_SAVE_OPTIONS = ("quality", "size", "psnr", "levels", "bits", "threshold")

# Modes saved after a conversion that loses nothing the format could keep.
_SAVED_AS = {"1": "L", "P": "RGB", "RGBX": "RGB", "CMYK": "RGB", "YCbCr": "RGB",
             "LAB": "RGB", "HSV": "RGB"}

_HEADER_SIZE = 36


def _accept(prefix):
    return prefix[:3] == b"ZEQ"


def _set_mode(image, mode):
    # Pillow 10.1 made mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class ZeqImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "wave wavelet image"

    def _open(self):
        head = self.fp.read(_HEADER_SIZE)
        if not _accept(head):
            raise SyntaxError("not a ZEQ image")
        if len(head) < _HEADER_SIZE:
            raise SyntaxError("ZEQ header is truncated")
        header = zeq.info(head)
        if header.mode is None:
            raise SyntaxError(
                f"ZEQ pixel type {header.pixel_type} is neither grey (8) nor colour (24)")
        _set_mode(self, header.mode)
        self._size = (header.width, header.height)
        self.info["levels"] = header.levels
        # One tile: the decoder reads the whole file from its start.
        self.tile = [("zeq", (0, 0) + self.size, 0, None)]


class ZeqDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        data = self.fd.read()  # from the tile's offset, the file's start
        try:
            pixels = zeq.decode(data)
        except zeq.Error as error:
            if isinstance(error, OSError):
                raise
            # Pillow's callers expect OSError of an image they cannot load.
            raise OSError(f"cannot decode ZEQ image: {error}") from error
        self.set_as_raw(pixels)
        return -1, 0


def _save(image, fp, filename):
    options = {name: image.encoderinfo[name] for name in _SAVE_OPTIONS
               if image.encoderinfo.get(name) is not None}
    if image.mode not in ("L", "RGB"):
        mode = _SAVED_AS.get(image.mode)
        if mode is None or (image.mode == "P" and "transparency" in image.info):
            raise OSError(f"cannot write mode {image.mode} as {FORMAT}")
        image = image.convert(mode)
    fp.write(zeq.encode(image, **options))


Image.register_open(FORMAT, ZeqImageFile, _accept)
Image.register_decoder("zeq", ZeqDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
