# Type stubs of the package strelo: the bindings in strelo._strelo and the picture types.
from typing import Callable, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import scenarios as scenarios

__version__: str

FLUID: int
WALL: int
VELOCITY: int
DENSITY: int
OUTSIDE: int
OUTPUT_NODE: int

Field = Literal["pressure", "speed", "ux", "uy", "vorticity"]
Node = Tuple[int, int]
FloatGrid = npt.NDArray[np.float64]

class Png(bytes):
    def _repr_png_(self) -> bytes: ...

class Svg(str):
    def _repr_svg_(self) -> str: ...

class DivergenceError(RuntimeError):
    step: int
    node: Optional[Node]
    cause: Literal["viscosity", "mach", "boundary", "border", "mass", "unknown"]

class Geometry:
    def __init__(
        self,
        codes: npt.ArrayLike,
        ux: Optional[npt.ArrayLike] = None,
        uy: Optional[npt.ArrayLike] = None,
        rho: Optional[npt.ArrayLike] = None,
        spacing: float = 1.0,
        origin: Tuple[float, float] = (0.0, 0.0),
    ) -> None: ...
    @staticmethod
    def from_mask(
        path: str,
        spacing: float = 1.0,
        velocity: float = 0.05,
        density: float = 1.0,
        profile: Literal["uniform", "parabolic"] = "uniform",
    ) -> Geometry: ...
    @property
    def shape(self) -> Tuple[int, int]: ...
    @property
    def spacing(self) -> float: ...
    @property
    def origin(self) -> Tuple[float, float]: ...
    @property
    def codes(self) -> npt.NDArray[np.int8]: ...
    @property
    def ux(self) -> FloatGrid: ...
    @property
    def uy(self) -> FloatGrid: ...
    @property
    def rho(self) -> FloatGrid: ...
    @property
    def output_node(self) -> Optional[Node]: ...

class Engine:
    def __init__(
        self,
        geometry: Geometry,
        nu: float,
        collision: Literal["lbgk", "mrt", "trt"] = "lbgk",
        threads: Optional[int] = None,
        output_node: Optional[Node] = None,
        interval: int = 1,
        log: Optional[str] = None,
        isa: Optional[str] = None,
        mrt_flux_rate: Optional[float] = None,
        trt_magic: Optional[float] = None,
        openings: Literal["equilibrium", "regularized"] = "equilibrium",
        periodic: Optional[str] = None,
        body_force: Optional[Tuple[float, float]] = None,
        smagorinsky: float = 0.0,
    ) -> None: ...
    def step(self, steps: int = 1) -> None: ...
    def run(self) -> None: ...
    def pause(self) -> None: ...
    def resume(self) -> None: ...
    def stop(self) -> None: ...
    def on_steps(self, callback: Optional[Callable[[int], object]], every: Optional[int] = None) -> None: ...
    def fields(self) -> Tuple[FloatGrid, FloatGrid, FloatGrid]: ...
    def force(self, rect: Optional[Tuple[int, int, int, int]] = None) -> Tuple[float, float]: ...
    def probe(self) -> Tuple[npt.NDArray[np.int64], FloatGrid, FloatGrid, FloatGrid]: ...
    def update(self, geometry: Geometry) -> None: ...
    def write_vtk(
        self,
        path: str,
        encoding: Literal["binary", "zlib", "ascii"] = "binary",
        world_time_step: Optional[float] = None,
    ) -> None: ...
    def write_checkpoint(self, path: str) -> None: ...
    @staticmethod
    def from_checkpoint(
        path: str,
        threads: Optional[int] = None,
        output_node: Optional[Node] = None,
        interval: int = 1,
        log: Optional[str] = None,
        isa: Optional[str] = None,
    ) -> Engine: ...
    def paint(
        self,
        field: Field = "speed",
        isolines: int = 0,
        vectors: Optional[Literal["grey", "colour"]] = None,
        width: Optional[int] = None,
        range: Union[None, str, Tuple[float, float]] = None,
        scaling: Optional[int] = None,
        svg: bool = False,
        colormap: Literal["viridis", "jet"] = "viridis",
    ) -> Union[Png, Svg]: ...
    @property
    def steps(self) -> int: ...
    @property
    def interval(self) -> int: ...
    @property
    def tau(self) -> float: ...
    @property
    def nu(self) -> float: ...
    @property
    def shape(self) -> Tuple[int, int]: ...
    @property
    def threads(self) -> int: ...
    @threads.setter
    def threads(self, value: int) -> None: ...
    @property
    def instruction_set(self) -> str: ...
    @instruction_set.setter
    def instruction_set(self, value: str) -> None: ...
    @staticmethod
    def instruction_sets() -> list[str]: ...
    @property
    def nups(self) -> float: ...
    @property
    def state(self) -> Literal["idle", "running", "paused", "ended"]: ...
    @property
    def geometry(self) -> Geometry: ...
    @property
    def output_node(self) -> Optional[Node]: ...
    @property
    def mrt_flux_rate(self) -> Optional[float]: ...
    @property
    def trt_magic(self) -> Optional[float]: ...
    @property
    def openings(self) -> str: ...
    @property
    def periodic(self) -> Optional[str]: ...
    @property
    def body_force(self) -> Optional[Tuple[float, float]]: ...
    @property
    def smagorinsky(self) -> float: ...
    def __enter__(self) -> Engine: ...
    def __exit__(self, *args: object) -> None: ...
