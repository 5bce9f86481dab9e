"""Shared fixtures: a small channel geometry, PNG masks, and the C++ reference run."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import strelo

# CI runs the suite again as on a CPU without SIMD; the module then takes the scalar kernels.
SCALAR = os.environ.get("STRELO_TEST_SIMD") == "off"


def engine(geometry, **kwargs):
    """An Engine with the suite's instruction set."""
    if SCALAR:
        kwargs.setdefault("isa", "scalar")
    return strelo.Engine(geometry, **kwargs)


def channel_arrays(nx=48, ny=22, velocity=0.05, obstacle=True):
    """Walls along y = 0 and ny - 1, a velocity inlet at x = 0, a density outlet at x = nx - 1
    and a square obstacle off the midline (so that the wake breaks symmetry)."""
    codes = np.zeros((nx, ny), np.int8)
    codes[:, 0] = codes[:, -1] = strelo.WALL
    codes[0, 1:-1] = strelo.VELOCITY
    codes[-1, 1:-1] = strelo.DENSITY
    if obstacle:
        codes[nx // 4 : nx // 4 + 4, ny // 2 - 3 : ny // 2 + 1] = strelo.WALL
    ux = np.zeros((nx, ny))
    ux[0, 1:-1] = velocity
    rho = np.ones((nx, ny))
    return codes, ux, rho


@pytest.fixture
def channel():
    codes, ux, rho = channel_arrays()
    return strelo.Geometry(codes, ux=ux, rho=rho)


def write_png(path, rgb):
    """An 8-bit RGB PNG of `rgb` (rows top to bottom, shape (height, width, 3))."""
    height, width, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[row].astype(np.uint8).tobytes() for row in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_size(data):
    """(width, height) from a PNG's IHDR."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def _write_geometry(path, geometry):
    nx, ny = geometry.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", nx, ny))
        f.write(struct.pack("<ddd", geometry.spacing, *geometry.origin))
        for layer in (geometry.codes.astype(np.float64), geometry.rho, geometry.ux, geometry.uy):
            f.write(np.ascontiguousarray(layer, dtype="<f8").tobytes())


@pytest.fixture
def reference(tmp_path):
    """reference(geometry, nu, collision, steps, threads, then=None) runs the C++ helper (the
    engine driven through its own handler) and returns (rho, ux, uy, (fx, fy)); `then` is
    (geometry2, steps2): a geometry change after `steps` steps, then steps2 more."""
    program = os.environ.get("STRELO_PY_REFERENCE")
    if not program:
        pytest.skip("STRELO_PY_REFERENCE is not set (ctest sets it)")

    def run(geometry, nu, collision, steps, threads=1, then=None):
        first, out = tmp_path / "first.bin", tmp_path / "fields.bin"
        _write_geometry(first, geometry)
        args = [program, str(first), repr(nu), collision, str(steps), str(threads), str(out)]
        if then is not None:
            second = tmp_path / "second.bin"
            _write_geometry(second, then[0])
            args += [str(second), str(then[1])]
        subprocess.run(args, check=True, timeout=120)
        data = out.read_bytes()
        nx, ny = struct.unpack_from("<ii", data)
        n = nx * ny
        grids = np.frombuffer(data, "<f8", count=3 * n, offset=8).reshape(3, nx, ny)
        fx, fy = struct.unpack_from("<dd", data, 8 + 24 * n)
        return grids[0], grids[1], grids[2], (fx, fy)

    return run
