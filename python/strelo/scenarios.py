"""The built-in scenarios, built as strelo-sim builds them.

    import strelo
    case = strelo.scenarios.cylinder_benchmark(resolution=20, re=100)
    sim = case.engine(threads=2)                  # strelo.Engine(case.geometry, nu=case.nu, ...)
    # case.engine(walls="interpolated") places the cylinder's wall on its circle (case.cuts)
    sim.step(5000)
    fx, fy = sim.force(case.obstacle)

Every scenario is laid out in world units of its length scale (the cylinder's diameter, the
cavity's side, the channel's height, the step's height) with node spacing 1 / resolution;
velocities are lattice units. For the same resolution, Reynolds number (or viscosity),
velocity and density the geometry's codes and values and the viscosity are strelo-sim's of
`--scenario NAME`.
"""

from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from . import _strelo
from ._strelo import Engine, Geometry


@dataclass(frozen=True)
class Scenario:
    """A built scenario: its geometry and the numbers a run of it needs."""

    name: str
    summary: str
    geometry: Geometry
    resolution: int  # nodes across the length scale
    velocity: float  # the scenario's velocity: peak inflow, mean inflow (cylinder-benchmark) or lid
    density: float  # prescribed at the density outlets
    re: Optional[float]  # None for nu=0
    nu: float  # lattice viscosity that gives `re`
    reference_velocity: float  # the Reynolds number's velocity, lattice units
    reference_length: int  # the Reynolds number's length, nodes (= resolution)
    world_time_step: Optional[float]  # world time per step (spacing x reference velocity); None at rest
    obstacle: Optional[Tuple[int, int, int, int]]  # wall nodes (x0, x1, y0, y1) for Engine.force
    steps: int  # strelo-sim's default run length
    every: int  # strelo-sim's default picture interval
    field: str  # strelo-sim's default field
    length_scale: str
    velocity_scale: str
    moving_lid: bool
    min_resolution: int
    # Where the scenario's exact walls cut the wall links, rows (x, y, direction, q): the
    # cylinders' circle; (0, 4) for the straight walls, all halfway. Also geometry.cuts, which
    # Engine(geometry, walls="interpolated") takes.
    cuts: np.ndarray

    def engine(self, **options) -> Engine:
        """strelo.Engine(self.geometry, nu=self.nu, **options)."""
        return Engine(self.geometry, nu=self.nu, **options)


def names():
    """The scenarios' names, as strelo-sim's --scenario takes them."""
    return list(_strelo._scenario_names())


def build(name, resolution=None, re=None, velocity=None, nu=None, density=1.0) -> Scenario:
    """The scenario `name` at `resolution` nodes across its length scale (default: strelo-sim's),
    for the Reynolds number `re` or the lattice viscosity `nu` (not both; default: the
    scenario's Reynolds number), the lattice `velocity` (default 0.1) and outlet `density`.
    An unknown name or a value out of range raises ValueError naming it."""
    return Scenario(**_strelo._scenario(name, resolution=resolution, re=re, nu=nu, velocity=velocity,
                                        density=density))


def cylinder(**options) -> Scenario:
    """A channel 16 diameters long with a cylinder; peak inflow `velocity`. build("cylinder", ...)."""
    return build("cylinder", **options)


def cylinder_benchmark(**options) -> Scenario:
    """Schaefer and Turek's channel; `velocity` is the mean inflow. build("cylinder-benchmark", ...)."""
    return build("cylinder-benchmark", **options)


def cavity(**options) -> Scenario:
    """The lid-driven square cavity; `velocity` is the lid's. build("cavity", ...)."""
    return build("cavity", **options)


def channel(**options) -> Scenario:
    """A plain channel with a parabolic inlet of peak `velocity`. build("channel", ...)."""
    return build("channel", **options)


def step(**options) -> Scenario:
    """The backward-facing step; peak inflow `velocity`. build("step", ...)."""
    return build("step", **options)


__all__ = ["Scenario", "build", "names", "cylinder", "cylinder_benchmark", "cavity", "channel", "step"]
