"""strelo.scenarios against strelo-sim's run of the same scenario: the geometry (every layer of
its checkpoint), the viscosity, the reference velocity, the world time per step and the
obstacle's rectangle of its force table; and Engine.write_checkpoint's file, from which
strelo-sim and Engine.from_checkpoint restart to the same bits."""

import json
import os
import re
import struct
import subprocess
import zlib

import numpy as np
import pytest

import strelo

STRELO_SIM = os.environ.get("STRELO_SIM")

# name, keywords of build (strelo-sim's options of the same name)
CASES = [
    ("cylinder", {"resolution": 6}),
    ("cylinder-benchmark", {"resolution": 6, "re": 80, "velocity": 0.05}),
    ("cavity", {"resolution": 8, "nu": 0.02}),
    ("channel", {"resolution": 5, "density": 1.02}),
    ("step", {"resolution": 4, "re": 50, "velocity": 0.08}),
]


def layers_offset(data):
    """The grid's size and where its layers start in a checkpoint's bytes."""
    assert data[:8] == b"STRELOCP"
    version, nx, ny = struct.unpack_from("<Iii", data, 8)
    layers_at = 28 + 4 * 8 + 8 + (8 if version >= 2 else 0) + (40 if version >= 3 else 0)
    if version >= 4:  # the Smagorinsky constant, then the walls: their rule, the count of the cuts, 24 bytes per cut
        (cuts,) = struct.unpack_from("<Q", data, layers_at + 16)
        layers_at += 8 + 16 + 24 * cuts
    return nx, ny, layers_at


def read_checkpoint(path):
    """nu, origin, spacing and the geometry's layers [x, y, layer] of a checkpoint."""
    data = path.read_bytes()
    nx, ny, layers_at = layers_offset(data)
    nue, origin_x, origin_y, spacing = struct.unpack_from("<4d", data, 28)
    layers = np.frombuffer(data, "<f8", nx * ny * 6, layers_at).reshape(nx, ny, 6)
    return nue, (origin_x, origin_y), spacing, layers


def run_sim(out, name, options, *extra, steps=1):
    """strelo-sim's run of the scenario with its checkpoint at the last step."""
    args = [STRELO_SIM, "--scenario", name, "--steps", str(steps), "--every", str(steps), "--checkpoint-every",
            str(steps), "--no-pictures", "--quiet", "--threads", "1", "--out", str(out), *extra]
    for key, value in options.items():
        args += [f"--{key}", str(value)]
    if name.startswith("cylinder"):
        args.append("--forces")
    subprocess.run(args, check=True)
    return json.loads((out / "run.json").read_text())


def test_every_built_in_scenario_is_offered():
    assert strelo.scenarios.names() == ["cylinder", "cylinder-benchmark", "cavity", "channel", "step"]
    assert {name for name, _ in CASES} == set(strelo.scenarios.names())
    functions = {"cylinder-benchmark": strelo.scenarios.cylinder_benchmark}
    for name in strelo.scenarios.names():
        function = functions.get(name, getattr(strelo.scenarios, name, None))
        assert function is not None and function(resolution=4).name == name


@pytest.mark.skipif(not STRELO_SIM, reason="strelo-sim is not built")
@pytest.mark.parametrize("name, options", CASES, ids=[name for name, _ in CASES])
def test_a_scenario_is_strelo_sims_geometry_and_viscosity(tmp_path, name, options):
    case = strelo.scenarios.build(name, **options)
    record = run_sim(tmp_path, name, options)
    nue, origin, spacing, layers = read_checkpoint(tmp_path / "checkpoint.bin")

    geometry = case.geometry
    assert list(geometry.shape) == record["grid"]
    assert geometry.origin == origin and geometry.spacing == spacing == 1.0 / case.resolution
    np.testing.assert_array_equal(geometry.codes, layers[..., 2])
    np.testing.assert_array_equal(geometry.rho, layers[..., 3])
    np.testing.assert_array_equal(geometry.ux, layers[..., 4])
    np.testing.assert_array_equal(geometry.uy, layers[..., 5])
    assert case.nu == nue == record["nu"]
    assert case.re == record["reynolds"]
    assert case.reference_velocity == record["reference_velocity"]
    assert case.reference_length == case.resolution
    assert case.world_time_step == spacing * record["world_velocity"]
    assert case.moving_lid == (name == "cavity")

    if case.obstacle is None:
        assert name in ("cavity", "channel", "step")
        return
    header = (tmp_path / "forces.csv").read_text().splitlines()[0]
    x0, x1, y0, y1 = map(int, re.search(r"(\d+) <= x < (\d+), (\d+) <= y < (\d+)", header).groups())
    assert case.obstacle == (x0, x1, y0, y1)
    codes = geometry.codes
    assert (codes[x0:x1, y0:y1] == strelo.WALL).any() and codes[x0, y0] == strelo.FLUID
    step, time = (tmp_path / "forces.csv").read_text().splitlines()[2].split(",")[:2]
    assert (int(step), float(time)) == (1, case.world_time_step)


@pytest.mark.parametrize("call, message", [
    (lambda: strelo.scenarios.build("disc"), 'scenario "disc": unknown; expected one of "cylinder"'),
    (lambda: strelo.scenarios.cavity(resolution=3), "resolution 3: out of range for the cavity; expected 4 to"),
    (lambda: strelo.scenarios.channel(resolution=4000), "gives 16002 x 4002 nodes; expected at most 4096 a side"),
    (lambda: strelo.scenarios.cylinder(velocity=1.5), "velocity 1.5: expected a lattice velocity from 0 to 1"),
    (lambda: strelo.scenarios.cylinder(re=100, nu=0.01), "re and nu: both given"),
    (lambda: strelo.scenarios.cylinder(re=-1), "re -1: expected a positive Reynolds number"),
    (lambda: strelo.scenarios.channel(density=0), "density 0: expected a positive lattice density"),
])
def test_a_bad_scenario_request_names_what_was_wrong(call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call()


# The cylinders' cuts are the circle's, on the geometry too, and an engine of walls="interpolated"
# takes them; an update keeps those of the links it leaves alone.
def test_a_scenarios_cuts_reach_the_engine_and_survive_an_update():
    case = strelo.scenarios.cylinder(resolution=4)
    assert case.cuts.shape[1] == 4 and len(case.cuts) > 20
    np.testing.assert_array_equal(case.cuts, case.geometry.cuts)
    # At resolution 4 the circle of radius 2 about node (8.5, 8.5): the link west from (11, 8).
    row = case.cuts[(case.cuts[:, 0] == 11) & (case.cuts[:, 1] == 8) & (case.cuts[:, 2] == 3)]
    np.testing.assert_allclose(row[:, 3], [11 - 8.5 - 3.75 ** 0.5], rtol=0, atol=1e-14)
    assert strelo.scenarios.channel(resolution=4).cuts.shape == (0, 4)
    with case.engine(threads=1, walls="interpolated") as sim, case.engine(threads=1) as staircase:
        assert sim.walls == "interpolated"
        np.testing.assert_array_equal(sim.cuts, case.cuts)
        sim.step(20)
        staircase.step(20)
        assert not np.array_equal(sim.fields()[1], staircase.fields()[1]), "the cuts changed nothing"
        # Node (10, 8) of the disc turns fluid: the cuts of the links into it go, the others stay.
        codes = case.geometry.codes
        codes[10, 8] = strelo.FLUID
        geometry = case.geometry
        sim.update(strelo.Geometry(codes, ux=geometry.ux, uy=geometry.uy, rho=geometry.rho,
                                   spacing=geometry.spacing, origin=geometry.origin))
        directions = [(0, 0), (1, 0), (0, 1), (-1, 0), (0, -1), (1, 1), (-1, 1), (-1, -1), (1, -1)]
        touches = [(x + directions[d][0], y + directions[d][1]) == (10, 8) for x, y, d, _ in case.cuts.astype(int)]
        np.testing.assert_array_equal(sim.cuts, case.cuts[~np.array(touches)])
        np.testing.assert_array_equal(sim.geometry.cuts, sim.cuts)


def test_a_scenario_runs_as_built():
    case = strelo.scenarios.cylinder_benchmark(resolution=4, re=20)
    with case.engine(threads=1) as sim:
        sim.step(20)
        rho, ux, uy = sim.fields()
        assert sim.nu == case.nu
        assert ux[1, sim.shape[1] // 2] > 0.5 * case.velocity
        assert sim.force(case.obstacle)[0] > 0.0


# name, build keywords, Engine keywords, strelo-sim's options for the operator
RESTARTS = [
    ("cylinder", {"resolution": 6}, {}, []),
    ("cavity", {"resolution": 16, "re": 400}, {"collision": "mrt", "mrt_flux_rate": 1.92},
     ["--collision", "mrt", "--mrt-flux-rate", "1.92"]),
    ("cylinder", {"resolution": 6}, {"walls": "interpolated"}, ["--walls", "interpolated"]),
    ("channel", {"resolution": 5},
     {"collision": "trt", "trt_magic": 0.25, "openings": "regularized", "periodic": "y", "body_force": (1e-5, 0.0)},
     ["--collision", "trt", "--trt-magic", "0.25", "--openings", "regularized", "--periodic", "y",
      "--body-force", "1e-5,0"]),
]
RESTART_IDS = ["cylinder", "cavity", "cylinder-interpolated", "channel"]


@pytest.mark.skipif(not STRELO_SIM, reason="strelo-sim is not built")
@pytest.mark.parametrize("name, options, engine_options, operator", RESTARTS, ids=RESTART_IDS)
def test_strelo_sim_restarts_from_a_python_checkpoint_to_the_same_bits(tmp_path, name, options, engine_options,
                                                                     operator):
    case = strelo.scenarios.build(name, **options)
    with case.engine(threads=2, interval=10, **engine_options) as sim:
        sim.step(30)
        sim.write_checkpoint(str(tmp_path / "at30.bin"))
        sim.step(30)
        sim.write_checkpoint(str(tmp_path / "at60.bin"))
    nue, _, _, layers = read_checkpoint(tmp_path / "at30.bin")
    assert nue == case.nu
    np.testing.assert_array_equal(layers[..., 2], case.geometry.codes)

    run_sim(tmp_path / "restart", name, options, *operator, "--restart", str(tmp_path / "at30.bin"), steps=60)
    restarted = (tmp_path / "restart" / "checkpoint.bin").read_bytes()
    assert restarted == (tmp_path / "at60.bin").read_bytes(), "strelo-sim's step 60 differs from Python's"
    run_sim(tmp_path / "whole", name, options, *operator, steps=60)
    assert (tmp_path / "whole" / "checkpoint.bin").read_bytes() == restarted


@pytest.mark.parametrize("name, options, engine_options, operator", RESTARTS, ids=RESTART_IDS)
def test_python_restarts_from_its_checkpoint_to_the_same_bits(tmp_path, name, options, engine_options, operator):
    case = strelo.scenarios.build(name, **options)
    with case.engine(threads=1, interval=10, **engine_options) as sim:
        sim.step(30)
        sim.write_checkpoint(str(tmp_path / "at30.bin"))
        at30 = sim.fields()
        sim.step(30)
        sim.write_checkpoint(str(tmp_path / "at60.bin"))
        at60 = sim.fields()
    with strelo.Engine.from_checkpoint(str(tmp_path / "at30.bin"), threads=2, interval=10) as restarted:
        assert (restarted.steps, restarted.state, restarted.nu) == (30, "paused", case.nu)
        assert restarted.mrt_flux_rate == engine_options.get("mrt_flux_rate")
        assert (restarted.trt_magic, restarted.openings, restarted.periodic, restarted.body_force) == (
            engine_options.get("trt_magic"), engine_options.get("openings", "equilibrium"),
            engine_options.get("periodic"), engine_options.get("body_force"))
        assert restarted.walls == engine_options.get("walls", "staircase")
        np.testing.assert_array_equal(restarted.cuts, case.cuts)
        np.testing.assert_array_equal(restarted.geometry.codes, case.geometry.codes)
        for a, b in zip(restarted.fields(), at30):
            np.testing.assert_array_equal(a, b)
        restarted.step(30)
        for a, b in zip(restarted.fields(), at60):
            np.testing.assert_array_equal(a, b)
        restarted.write_checkpoint(str(tmp_path / "again60.bin"))
    assert (tmp_path / "again60.bin").read_bytes() == (tmp_path / "at60.bin").read_bytes()


def test_a_checkpoint_needs_populations(tmp_path):
    case = strelo.scenarios.channel(resolution=4)
    sim = case.engine(threads=1)
    with pytest.raises(RuntimeError, match="write_checkpoint: the engine holds no populations before its first step"):
        sim.write_checkpoint(str(tmp_path / "c.bin"))
    sim.step(2)
    with pytest.raises(RuntimeError, match='cannot write "/nonexistent/c.bin"'):
        sim.write_checkpoint("/nonexistent/c.bin")
    sim.stop()
    with pytest.raises(RuntimeError, match="write_checkpoint: the run has ended"):
        sim.write_checkpoint(str(tmp_path / "c.bin"))
    assert not (tmp_path / "c.bin").exists()


def test_a_restart_refuses_what_does_not_fit(tmp_path):
    with strelo.scenarios.channel(resolution=4).engine(threads=1) as sim:
        sim.step(3)
        sim.write_checkpoint(str(tmp_path / "at3.bin"))
    with pytest.raises(ValueError, match="checkpoint is at step 3, not a multiple of the interval 2"):
        strelo.Engine.from_checkpoint(str(tmp_path / "at3.bin"), interval=2)
    (tmp_path / "short.bin").write_bytes((tmp_path / "at3.bin").read_bytes()[:100])
    with pytest.raises(RuntimeError, match=re.escape(str(tmp_path / "short.bin"))):
        strelo.Engine.from_checkpoint(str(tmp_path / "short.bin"))


@pytest.mark.parametrize("code, said", [(1.0, "1"), (7.0, "7"), (float("nan"), "nan")], ids=["wall", "seven", "nan"])
def test_a_restart_refuses_a_state_whose_node_codes_are_not_its_geometry_s(tmp_path, code, said):
    with strelo.scenarios.channel(resolution=4).engine(threads=1) as sim:
        sim.step(2)
        sim.write_checkpoint(str(tmp_path / "at2.bin"))
    # A fluid node's code in the state forged, under a valid checksum.
    data = bytearray((tmp_path / "at2.bin").read_bytes())
    nx, ny, layers_at = layers_offset(data)
    x, y = nx // 2, ny // 2
    at = layers_at + 8 * nx * ny * (6 + 9) + 8 * (x * ny + y)
    assert struct.unpack_from("<d", data, at)[0] == strelo.FLUID
    struct.pack_into("<d", data, at, code)
    struct.pack_into("<I", data, len(data) - 4, zlib.crc32(bytes(data[:-4])))
    forged = tmp_path / "forged.bin"
    forged.write_bytes(bytes(data))
    message = (f'from_checkpoint: checkpoint "{forged}": its state at step 2 gives node {x},{y} the code {said}, its '
               "geometry the code 0; expected a checkpoint whose state has its geometry's node codes")
    with pytest.raises(ValueError, match=re.escape(message)):
        strelo.Engine.from_checkpoint(str(forged))
