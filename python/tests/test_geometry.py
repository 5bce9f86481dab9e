"""Geometry from NumPy arrays and PNG masks: axes, dtypes, shapes and refusals."""

import os
import subprocess
import sys

import numpy as np
import pytest

import strelo
from conftest import write_png


def asymmetric_codes(dtype):
    codes = np.zeros((5, 3), dtype)
    codes[3, 1] = strelo.WALL  # x = 3, y = 1: tells [x, y] from [y, x]
    codes[0, 2] = strelo.VELOCITY
    codes[4, 0] = strelo.DENSITY
    codes[1, 0] = strelo.OUTSIDE
    codes[2, 2] = strelo.OUTPUT_NODE
    return codes


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int32, np.int64])
def test_arrays_keep_their_axes_and_values(dtype):
    codes = asymmetric_codes(dtype)
    ux = np.arange(15, dtype=np.float64).reshape(5, 3) / 7
    uy = -ux
    rho = (1 + ux).astype(np.float32)
    geo = strelo.Geometry(codes, ux=ux, uy=uy, rho=rho, spacing=0.5, origin=(1.0, -2.0))
    assert geo.shape == (5, 3)
    assert (geo.spacing, geo.origin) == (0.5, (1.0, -2.0))
    np.testing.assert_array_equal(geo.codes, codes)
    np.testing.assert_array_equal(geo.ux, ux)
    np.testing.assert_array_equal(geo.uy, uy)
    np.testing.assert_array_equal(geo.rho, rho.astype(np.float64))
    assert geo.output_node is None


def test_absent_layers_are_rest_at_density_one():
    geo = strelo.Geometry(asymmetric_codes(np.int8))
    np.testing.assert_array_equal(geo.ux, np.zeros((5, 3)))
    np.testing.assert_array_equal(geo.uy, np.zeros((5, 3)))
    np.testing.assert_array_equal(geo.rho, np.ones((5, 3)))


def test_lists_are_taken_as_arrays():
    assert strelo.Geometry([[0, 1], [1, 0], [0, 0]]).shape == (3, 2)


GOOD = asymmetric_codes(np.int8)
FLOATS = np.zeros((5, 3))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(codes=GOOD.astype(np.float64)), TypeError, "codes: dtype float64; expected an integer dtype"),
        (dict(codes=GOOD.astype(bool)), TypeError, "codes: dtype bool; expected an integer dtype"),
        (dict(codes=np.array([["a", "b"]])), TypeError, "expected an integer dtype"),
        (dict(codes=np.zeros(4, np.int8)), ValueError, "codes: shape (4,); expected a 2-D array of shape (nx, ny)"),
        (dict(codes=np.zeros((2, 2, 2), np.int8)), ValueError, "expected a 2-D array"),
        (dict(codes=np.full((5, 3), 5, np.int8)), ValueError, "node (0, 0) has code 5"),
        (dict(codes=np.where(GOOD == 4, -1, GOOD)), ValueError, "node (1, 0) has code -1"),
        (dict(codes=GOOD, ux=FLOATS.astype(np.int64)), TypeError, "ux: dtype int64; expected a floating dtype"),
        (dict(codes=GOOD, uy=FLOATS.astype(np.complex128)), TypeError, "uy: dtype complex128"),
        (dict(codes=GOOD, rho=np.ones((3, 5))), ValueError, "rho: shape (3, 5); expected the codes' shape (5, 3)"),
        (dict(codes=GOOD, ux=np.where(GOOD == 1, np.nan, 0.0)), ValueError, "ux: node (3, 1) is nan"),
        (dict(codes=GOOD, rho=np.full((5, 3), np.inf)), ValueError, "expected a finite value"),
        (dict(codes=GOOD, spacing=0.0), ValueError, "spacing"),
        (dict(codes=GOOD, spacing=float("nan")), ValueError, "spacing"),
        (dict(codes=np.zeros((0, 3), np.int8)), ValueError, "size"),
    ],
)
def test_refused_arrays(kwargs, error, message):
    with pytest.raises(error) as info:
        strelo.Geometry(**kwargs)
    assert message in str(info.value)


# Mask colours (RGB) of the legend.
WHITE, BLACK, GREY, RED, BLUE, GREEN = (255,) * 3, (0, 0, 0), (128,) * 3, (255, 0, 0), (0, 0, 255), (0, 255, 0)


def mask_picture():
    """A 6 x 5 channel: walls on the top and bottom rows, inlet left, outlet right, the output
    node at pixel column 3 of the second row from the top (node (3, 3))."""
    rows = []
    for row in range(5):
        if row in (0, 4):
            rows.append([BLACK] * 6)
        else:
            rows.append([BLUE] + [WHITE] * 4 + [RED])
    rows[1][3] = GREEN
    rows[2][2] = GREY
    return np.array(rows, np.uint8)


@pytest.mark.parametrize("profile", ["uniform", "parabolic"])
def test_mask_is_read_bottom_up(tmp_path, profile):
    path = tmp_path / "channel.png"
    write_png(path, mask_picture())
    geo = strelo.Geometry.from_mask(str(path), spacing=0.25, velocity=0.04, density=1.02, profile=profile)
    assert geo.shape == (6, 5)
    assert geo.spacing == 0.25
    assert geo.output_node == (3, 3)
    codes = geo.codes
    assert list(codes[:, 0]) == [strelo.WALL] * 6 and list(codes[:, 4]) == [strelo.WALL] * 6
    assert list(codes[0, 1:4]) == [strelo.VELOCITY] * 3
    assert list(codes[5, 1:4]) == [strelo.DENSITY] * 3
    assert codes[2, 2] == strelo.OUTSIDE and codes[3, 3] == strelo.FLUID
    np.testing.assert_array_equal(geo.rho[5, 1:4], [1.02] * 3)
    inlet = geo.ux[0, 1:4]
    if profile == "uniform":
        np.testing.assert_array_equal(inlet, [0.04] * 3)
    else:  # 4 U s (1 - s) at s = (k + 0.5) / 3
        s = (np.arange(3) + 0.5) / 3
        np.testing.assert_allclose(inlet, 4 * 0.04 * s * (1 - s), rtol=1e-15)


# The walls' sub-pixel edge: grey 0x40 (coverage 191/255) is a wall node, grey 0xC0 (63/255) a
# fluid node; the links into the first from white are cut at 1/2 / (191/255), those from the
# second into black at (1/2 - 63/255) / (1 - 63/255). A black and white mask has no cut.
def test_a_masks_greys_give_the_cuts_of_its_wall_links(tmp_path):
    K, W = (0, 0, 0), (255, 255, 255)
    rows = [[K] * 5, [W] * 5, [W, (64,) * 3, W, (192,) * 3, W], [K] * 5]
    write_png(tmp_path / "grey.png", np.array(rows, np.uint8))
    geo = strelo.Geometry.from_mask(str(tmp_path / "grey.png"))
    assert geo.codes[1, 1] == strelo.WALL and geo.codes[3, 1] == strelo.FLUID
    into, out = 0.5 / (191 / 255), (0.5 - 63 / 255) / (1 - 63 / 255)
    expected = [(0, 1, 1, into), (0, 2, 8, into), (1, 2, 4, into), (2, 1, 3, into), (2, 2, 7, into),
                (3, 1, 4, out), (3, 1, 7, out), (3, 1, 8, out)]
    np.testing.assert_allclose(geo.cuts, expected, rtol=0, atol=1e-15)
    write_png(tmp_path / "plain.png", mask_picture())
    assert strelo.Geometry.from_mask(str(tmp_path / "plain.png")).cuts.shape == (0, 4)


def test_refused_masks(tmp_path):
    picture = mask_picture()
    picture[2, 4] = (12, 34, 56)
    bad = tmp_path / "bad.png"
    write_png(bad, picture)
    with pytest.raises(ValueError, match=r'mask ".*bad.png": .*#0C2238'):
        strelo.Geometry.from_mask(str(bad))
    with pytest.raises(FileNotFoundError, match="missing.png"):
        strelo.Geometry.from_mask(str(tmp_path / "missing.png"))
    not_png = tmp_path / "text.png"
    not_png.write_text("no picture")
    with pytest.raises(ValueError, match="text.png"):
        strelo.Geometry.from_mask(str(not_png))
    good = tmp_path / "good.png"
    write_png(good, mask_picture())
    with pytest.raises(ValueError, match='profile: "round"; expected "uniform" or "parabolic"'):
        strelo.Geometry.from_mask(str(good), profile="round")


def test_codes_whose_copy_cannot_be_allocated_raise_memory_error():
    # int8 codes of 10000 x 10000 nodes (100 MB) need an int64 copy of 800 MB, more than the
    # child's address space of 700 MB allows.
    script = (
        "import resource, numpy as np, strelo\n"
        "codes = np.zeros((10000, 10000), np.int8)\n"
        "resource.setrlimit(resource.RLIMIT_AS, (700 << 20, 700 << 20))\n"
        "try:\n"
        "    strelo.Geometry(codes)\n"
        "except MemoryError as error:\n"
        "    print('MemoryError:', error)\n"
    )
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("MemoryError:") and "int64" in done.stdout


def test_the_named_codes_are_the_engines_each_is_taken_and_a_refusal_lists_them():
    named = [strelo.FLUID, strelo.WALL, strelo.VELOCITY, strelo.DENSITY, strelo.OUTSIDE, strelo.OUTPUT_NODE]
    assert named == [0, 1, 2, 3, 4, 6]
    for code in named:
        assert (strelo.Geometry(np.full((3, 3), code, np.int8)).codes == code).all()
    with pytest.raises(ValueError) as info:
        strelo.Geometry(np.full((3, 3), 5, np.int8))
    assert str(info.value).endswith("expected 0 fluid, 1 wall, 2 velocity, 3 density, 4 outside or 6 output node")
    with pytest.raises(TypeError) as info:
        strelo.Geometry(np.zeros((3, 3)))
    assert str(info.value).endswith("the node codes 0 fluid, 1 wall, 2 velocity, 3 density, 4 outside, 6 output node")
