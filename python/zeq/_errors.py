"""The exceptions of the package zeq, and the choice among them for a
failure that the extension module reports."""

import errno
import os

__all__ = ["Error", "IoError", "NotFoundError", "OutOfMemoryError", "TargetError"]


class Error(Exception):
    """A failure of the wave library: a file it cannot read or write, an
    image it cannot decode, memory it cannot have. ``str()`` is the
    library's message (with the file's name, when there is one)."""


class IoError(Error, OSError):
    """A failed open, read, write or close of a file. ``code`` is the
    library's I/O code (2 file not found, 5 access denied, 100 read past the
    end of the file, 101 disk full, ...), ``errno`` the system's error number
    where the code has one, ``strerror`` the library's message and
    ``filename`` the file."""

    code = 0

    def __str__(self):
        # "photo.zeq: File not found", as the zeq tool says it.
        if self.filename is not None:
            return f"{self.filename}: {self.strerror}"
        return str(self.strerror if self.strerror is not None else super().__str__())


class NotFoundError(IoError, FileNotFoundError):
    """The file (or a folder on its path) does not exist."""


class OutOfMemoryError(Error, MemoryError):
    """Memory that could not be had, or an image whose decode needs more
    working memory than the library's limit allows."""


class TargetError(Error):
    """A size or PSNR that no file of the image reaches; the message says
    how near the encoder comes."""


for _class in (Error, IoError, NotFoundError, OutOfMemoryError, TargetError):
    _class.__module__ = "zeq"  # shown as zeq.Error, where users meet them


# The system error numbers of the library's I/O codes (its codes follow the
# DOS numbering); 100, read past the end of the file, has none.
_ERRNO = {
    2: errno.ENOENT,  # file not found
    3: errno.ENOENT,  # path not found
    4: errno.EMFILE,  # too many open files
    5: errno.EACCES,  # access denied
    6: errno.EBADF,  # invalid handle
    8: errno.ENOMEM,  # not enough memory
    19: errno.EROFS,  # write-protected
    31: errno.EIO,  # general failure
    32: errno.EBUSY,  # sharing violation
    80: errno.EEXIST,  # file exists
    101: errno.ENOSPC,  # a write stored fewer bytes (disk full)
    112: errno.ENOSPC,  # disk full
}


def from_library(kind, code, message, filename):
    """The exception for a failure that the extension module caught: kind
    "io" (with the library's I/O code), "data", "memory", "target",
    "argument" or "other"; filename is the file's name as bytes, or None."""
    name = os.fsdecode(filename) if filename is not None else None
    if kind == "io":
        cls = NotFoundError if code in (2, 3) else IoError
        number = _ERRNO.get(code)
        if name is not None:
            error = cls(number, message, name)
        else:
            error = cls(number, message)
        error.code = code
        return error
    if kind == "memory":
        return OutOfMemoryError(message)
    if kind == "target":
        return TargetError(message)
    if kind == "argument":
        return ValueError(message)
    if name is not None:
        return Error(f"{name}: {message}")
    return Error(message)
