"""Strelo: 2D lattice Boltzmann (D2Q9) flow from Python.

    import strelo
    geo = strelo.Geometry(codes, ux=ux, rho=rho)        # NumPy arrays, shape (nx, ny), [x, y]
    sim = strelo.Engine(geo, nu=0.02, collision="mrt")
    sim.step(1000)
    rho, ux, uy = sim.fields()
    png = sim.paint("vorticity")
    sim.write_vtk("flow.vti")                            # strelo-sim's VTK image; also write_checkpoint

    case = strelo.scenarios.cylinder_benchmark(resolution=20, re=100)   # strelo-sim's scenarios
    sim = case.engine(threads=2)                         # with case.nu, case.obstacle, ...

The physics is the C++ engine's; this package holds bindings only. Arrays are x-major as the
engine's grids (index [x, y], y up): show ``a.T`` with ``origin="lower"`` in imshow.
"""

import sys

try:
    import numpy  # noqa: F401  (the module hands out NumPy arrays)
except ImportError as error:
    raise ImportError(
        f"strelo needs NumPy, which {sys.executable} lacks: run Debian's /usr/bin/python3 "
        "(python3-numpy) or install numpy for this interpreter"
    ) from error

from ._picture import Png, Svg
from ._strelo import NODE_CODES as _NODE_CODES
from ._strelo import DivergenceError, Engine, Geometry, __version__
from . import scenarios

# The node codes by name, from the engine's table of node codes: FLUID, WALL, VELOCITY,
# DENSITY, OUTSIDE and OUTPUT_NODE.
globals().update(_NODE_CODES)

__all__ = [
    "DivergenceError",
    "Engine",
    "Geometry",
    "Png",
    "Svg",
    "scenarios",
    *_NODE_CODES,
]
