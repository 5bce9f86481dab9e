"""strelo-sim's, strelo-live's and Python's VTK files as VTK's own XML reader reads them.

Every encoding strelo-sim writes (raw binary, zlib, ascii) is read with
vtkXMLImageDataReader and compared with the engine's fields of the same run, taken through
the Python module; the .pvd collection is followed as ParaView follows it. Engine.write_vtk
writes the same bytes as strelo-sim for the same run. Run as a script
with Debian's python3, which carries python3-vtk9 (scripts/setup.sh); run so, it exits with
status 77 (skipped) where VTK is missing.
"""

import json
import math
import os
import re
import subprocess
import sys
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest

try:
    import vtkmodules.all as vtk
    from vtkmodules.util.numpy_support import vtk_to_numpy
except ImportError:
    vtk = None

import strelo

STRELO_SIM = os.environ["STRELO_SIM"]
STRELO_LIVE = os.environ.get("STRELO_LIVE")
SOURCE = Path(os.environ["STRELO_SOURCE_DIR"])
DUCT = SOURCE / "examples" / "masks" / "duct.png"

# The duct's run, small enough for a test: 100 x 40 nodes.
SPACING, NU, STEPS, EVERY = 0.5, 0.05, 200, 100

LATTICE_ARRAYS = {
    "density": 1,
    "pressure_deviation_lattice": 1,
    "velocity_lattice": 3,
    "vorticity_lattice": 1,
    "node_code": 1,
}
WORLD_ARRAYS = {"pressure_deviation": 1, "velocity": 3, "vorticity": 1}


def run_sim(out, *args):
    subprocess.run([STRELO_SIM, *args, "--vtk", "--no-pictures", "--quiet", "--threads", "2", "--out", str(out)],
                   check=True)
    return json.loads((out / "run.json").read_text())


def read_vti(path):
    reader = vtk.vtkXMLImageDataReader()
    reader.SetFileName(str(path))
    reader.Update()
    assert reader.GetErrorCode() == 0, f"{path}: VTK's reader reports error {reader.GetErrorCode()}"
    image = reader.GetOutput()
    assert image.GetNumberOfPoints() > 0, f"{path}: VTK read no points"
    return image


def point_arrays(image):
    data = image.GetPointData()
    return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


def as_grid(values, shape):
    """A point array (x fastest) as an array indexed [x, y], components last."""
    nx, ny = shape
    return values.reshape((ny, nx) + values.shape[1:]).swapaxes(0, 1)


def read_pvd(path):
    """(time, file) of each DataSet, as ParaView reads a collection."""
    root = ET.parse(path).getroot()
    assert root.get("type") == "Collection"
    return [(float(d.get("timestep")), path.parent / d.get("file")) for d in root.iter("DataSet")]


def assert_image_is_the_engines(image, geometry, fields):
    """The image is the geometry's grid with the lattice arrays of `fields` (rho, ux, uy) on it."""
    rho, ux, uy = fields
    nx, ny = geometry.shape
    codes = geometry.codes
    holds_fluid = (codes != strelo.WALL) & (codes != strelo.OUTSIDE)
    assert image.GetDimensions() == (nx, ny, 1)
    assert image.GetSpacing() == (geometry.spacing, geometry.spacing, 1.0)
    assert image.GetOrigin()[:2] == geometry.origin

    arrays = point_arrays(image)
    assert set(arrays) == set(LATTICE_ARRAYS), "a mask has no world scale, so only the lattice arrays"
    for name, components in LATTICE_ARRAYS.items():
        expected = (nx * ny,) if components == 1 else (nx * ny, components)
        assert arrays[name].shape == expected, name
        assert arrays[name].dtype == np.float64, name

    density = as_grid(arrays["density"], (nx, ny))
    np.testing.assert_array_equal(density[holds_fluid], rho[holds_fluid])
    assert np.isnan(density[~holds_fluid]).all(), "walls and outside nodes hold no fluid"
    pressure = as_grid(arrays["pressure_deviation_lattice"], (nx, ny))
    np.testing.assert_array_equal(pressure[holds_fluid], (rho[holds_fluid] - 1.0) / 3.0)
    velocity = as_grid(arrays["velocity_lattice"], (nx, ny))
    np.testing.assert_array_equal(velocity[..., 0], ux)
    np.testing.assert_array_equal(velocity[..., 1], uy)
    assert (velocity[..., 2] == 0.0).all()
    np.testing.assert_array_equal(as_grid(arrays["node_code"], (nx, ny)), codes.astype(np.float64))
    assert np.isfinite(as_grid(arrays["vorticity_lattice"], (nx, ny))).all()


@pytest.fixture(scope="module")
def duct_runs(tmp_path_factory):
    """The duct run in every encoding, and the engine's fields after the same steps."""
    base = tmp_path_factory.mktemp("duct")
    common = ["--geometry", str(DUCT), "--spacing", str(SPACING), "--nu", str(NU),
              "--steps", str(STEPS), "--every", str(EVERY)]
    encodings = {"binary": [], "zlib": ["--vtk-compress"], "ascii": ["--vtk-format", "ascii"]}
    runs = {name: (base / name, run_sim(base / name, *common, *extra)) for name, extra in encodings.items()}

    geometry = strelo.Geometry.from_mask(str(DUCT), spacing=SPACING)
    engine = strelo.Engine(geometry, nu=NU, threads=1)
    fields = {}
    for step in range(EVERY, STEPS + 1, EVERY):
        engine.step(EVERY)
        fields[step] = engine.fields()
        for name in encodings:
            (base / "python" / name).mkdir(parents=True, exist_ok=True)
            engine.write_vtk(str(base / "python" / name / f"flow_{step:06d}.vti"), encoding=name)
    engine.stop()
    return runs, geometry, fields


@pytest.mark.parametrize("encoding", ["binary", "zlib", "ascii"])
def test_every_encoding_reads_back_as_the_engines_fields(duct_runs, encoding):
    runs, geometry, fields = duct_runs
    out, record = runs[encoding]
    nx, ny = geometry.shape
    assert record["grid"] == [nx, ny]

    collection = read_pvd(out / "flow.pvd")
    assert [t for t, _ in collection] == [float(s) for s in fields], "a mask's files are timed in steps"
    for (step, file), (rho, ux, uy) in zip(collection, fields.values()):
        assert file.name == f"flow_{int(step):06d}.vti"
        assert_image_is_the_engines(read_vti(file), geometry, (rho, ux, uy))
    assert np.abs(fields[STEPS][1]).max() > 0.01, "the run has flow to compare"


@pytest.mark.parametrize("encoding", ["binary", "zlib", "ascii"])
def test_pythons_files_are_strelo_sims_and_read_back_as_the_engines_fields(duct_runs, encoding):
    runs, geometry, fields = duct_runs
    out, _ = runs[encoding]
    for step, step_fields in fields.items():
        written = out.parent / "python" / encoding / f"flow_{step:06d}.vti"
        assert written.read_bytes() == (out / written.name).read_bytes(), f"{written.name} differs from strelo-sim's"
        assert_image_is_the_engines(read_vti(written), geometry, step_fields)


def test_a_scenarios_collection_is_timed_in_world_units_with_world_arrays(tmp_path):
    record = run_sim(tmp_path, "--scenario", "cylinder", "--resolution", "8", "--steps", "30", "--every", "10")
    dt = record["spacing"] * record["reference_velocity"]
    collection = read_pvd(tmp_path / "flow.pvd")
    assert len(collection) == 3
    u_ref = record["reference_velocity"]
    for n, (time, file) in enumerate(collection, start=1):
        assert math.isclose(time, 10 * n * dt, rel_tol=1e-12), (time, 10 * n * dt)
        image = read_vti(file)
        assert image.GetDimensions()[:2] == tuple(record["grid"])
        assert image.GetSpacing()[:2] == (record["spacing"], record["spacing"])
        arrays = point_arrays(image)
        assert set(arrays) == set(LATTICE_ARRAYS) | set(WORLD_ARRAYS)
        lattice, world = arrays["velocity_lattice"], arrays["velocity"]
        np.testing.assert_allclose(world, lattice / u_ref, rtol=1e-13, atol=0)
        assert np.nanmax(np.abs(lattice[:, 0])) > 0.0

    # The same run from Python, through strelo.scenarios, writes the same file.
    case = strelo.scenarios.cylinder(resolution=8)
    assert case.world_time_step == dt
    with case.engine(threads=1) as sim:
        sim.step(30)
        sim.write_vtk(str(tmp_path / "python.vti"), world_time_step=case.world_time_step)
    assert (tmp_path / "python.vti").read_bytes() == collection[-1][1].read_bytes()


@pytest.mark.skipif(not STRELO_LIVE, reason="strelo-live is not built")
def test_strelo_lives_download_reads_back(tmp_path):
    live = subprocess.Popen([STRELO_LIVE, "--port", "0", "--scenario", "cylinder", "--resolution", "8",
                             "--threads", "1", "--paused"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        url = None
        for line in live.stdout:
            found = re.search(r"(http://\S+)\?token=(\w+)", line)
            if found:
                url, token = found.group(1).rstrip("/"), found.group(2)
                break
        assert url, "strelo-live printed no URL"
        with urllib.request.urlopen(f"{url}/download/fields.vti?token={token}", timeout=30) as response:
            (tmp_path / "fields.vti").write_bytes(response.read())
    finally:
        live.terminate()
        live.wait(timeout=30)
    image = read_vti(tmp_path / "fields.vti")
    nx, ny, _ = image.GetDimensions()
    assert nx > ny > 1
    arrays = point_arrays(image)
    assert set(LATTICE_ARRAYS) <= set(arrays)
    codes = arrays["node_code"]
    assert set(np.unique(codes)) <= {0.0, 1.0, 2.0, 3.0, 4.0, 6.0}
    fluid = codes == 0.0
    density = arrays["density"]
    np.testing.assert_array_equal(arrays["pressure_deviation_lattice"][fluid], (density[fluid] - 1.0) / 3.0)
    assert np.isnan(density[(codes == 1.0) | (codes == 4.0)]).all()
    assert (arrays["velocity_lattice"][:, 2] == 0.0).all()


if __name__ == "__main__":
    if vtk is None:
        print(f"VTK's Python modules are missing from {sys.executable}: install python3-vtk9 (scripts/setup.sh)")
        sys.exit(77)
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", __file__]))
