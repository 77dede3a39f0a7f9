"""Fixtures of the zeq package's tests: the zeq tool built beside the
package, synthetic pictures, and PGM/PPM files to compare pixels through."""

import os
import re
import subprocess

import numpy
import pytest


def _tool():
    path = os.environ.get("ZEQ_TOOL", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(
            f"ZEQ_TOOL must name the built zeq tool (got {path!r}); run the tests "
            "through ctest, or set it and PYTHONPATH=build/python by hand")
    return path


@pytest.fixture(scope="session")
def zeq_tool():
    return _tool()


def run_zeq(*args, check=True):
    """Runs the zeq tool; returns its stdout as text."""
    done = subprocess.run([_tool(), *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"zeq {' '.join(map(str, args))}: exit {done.returncode}: {done.stderr}")
    return done.stdout


def picture(width, height, channels, seed=0):
    """A photograph-like picture: smooth gradients, a sharp edge, fine
    texture and noise, with different content in R, G and B."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width].astype(float)
    base = 128 + 90 * numpy.sin(x / (width / 3 + 1)) * numpy.cos(y / (height / 2 + 1))
    base += numpy.where(x > width * 0.6, 40.0, -20.0)
    planes = []
    for c in range(channels):
        texture = 25 * numpy.sin((x + 2 * c) * 0.9 + y * 0.4 * (c + 1))
        plane = base * (1 - 0.3 * c) + texture + rng.normal(0, 6, size=base.shape) + 30 * c
        planes.append(numpy.clip(numpy.rint(plane), 0, 255).astype(numpy.uint8))
    return planes[0] if channels == 1 else numpy.stack(planes, axis=2)


def write_pnm(path, pixels):
    """A binary PGM (H x W) or PPM (H x W x 3) of uint8 pixels."""
    magic = b"P5" if pixels.ndim == 2 else b"P6"
    height, width = pixels.shape[:2]
    with open(path, "wb") as file:
        file.write(magic + b"\n%d %d\n255\n" % (width, height))
        file.write(numpy.ascontiguousarray(pixels).tobytes())


def read_pnm(path):
    """The pixels of a binary PGM/PPM as zeq decode writes it."""
    with open(path, "rb") as file:
        data = file.read()
    # One whitespace byte ends the header; the pixels may begin with more.
    head = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    assert head, f"{path} is not a binary PGM/PPM"
    magic, width, height, maximum = head[1], int(head[2]), int(head[3]), int(head[4])
    assert maximum == 255
    body = data[head.end():]
    shape = (height, width) if magic == b"P5" else (height, width, 3)
    return numpy.frombuffer(body, dtype=numpy.uint8).reshape(shape)


def reference_decode(path, tmp_path):
    """zeq decode's pixels of a .zeq file, through a PGM/PPM."""
    out = tmp_path / (os.path.basename(str(path)) + ".pnm")
    run_zeq("decode", path, out)
    return read_pnm(out)


def zeq_file(tmp_path, name, pixels, *options):
    """A .zeq file made by the zeq tool from pixels, with its options."""
    source = tmp_path / f"{name}.{'pgm' if pixels.ndim == 2 else 'ppm'}"
    write_pnm(source, pixels)
    out = tmp_path / f"{name}.zeq"
    run_zeq("encode", *options, source, out)
    return out


def psnr(a, b):
    """PSNR of two uint8 pictures over all their samples, in dB."""
    error = numpy.mean((a.astype(float) - b.astype(float)) ** 2)
    return float("inf") if error == 0 else 10 * numpy.log10(255.0**2 / error)
