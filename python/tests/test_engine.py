"""Engine calls from Python: construction, the table of good and bad calls (a refused call
changes nothing), axes of the fields, forces, probes and pictures."""

import os
import warnings

import numpy as np
import pytest

import strelo
from conftest import channel_arrays, engine, png_size


def test_construction_reports_the_engine_settings(channel):
    sim = engine(channel, nu=0.1, collision="mrt", threads=2)
    assert sim.tau == 0.8 and sim.nu == 0.1
    assert sim.shape == (48, 22) and sim.threads == 2
    assert (sim.state, sim.steps, sim.interval) == ("idle", 0, 1)
    assert sim.instruction_set in strelo.Engine.instruction_sets()
    assert repr(sim) == "strelo.Engine(shape=(48, 22), tau=0.8, state='idle', steps=0)"
    assert sim.mrt_flux_rate is None
    assert engine(channel, nu=0.1, collision="mrt", mrt_flux_rate=1.5).mrt_flux_rate == 1.5
    assert sim.trt_magic is None
    assert engine(channel, nu=0.1, collision="trt").trt_magic == 0.1875
    assert engine(channel, nu=0.1, collision="trt", trt_magic=0.25).trt_magic == 0.25
    assert sim.openings == "equilibrium"
    assert engine(channel, nu=0.1, openings="regularized").openings == "regularized"
    assert sim.periodic is None
    assert [engine(channel, nu=0.1, periodic=p).periodic for p in ("x", "y", "xy")] == ["x", "y", "xy"]
    assert sim.body_force is None
    assert engine(channel, nu=0.1, body_force=(1e-5, -2e-6)).body_force == (1e-5, -2e-6)
    assert sim.smagorinsky == 0.0
    assert engine(channel, nu=0.1, collision="trt", smagorinsky=0.17).smagorinsky == 0.17


# The Smagorinsky model reaches the engine and goes with a checkpoint: the run with it differs
# from the run without, and the engine restarted from its checkpoint keeps the constant and
# steps on to the bits of the run that wrote it.
def test_smagorinsky_model_changes_the_flow_and_goes_with_a_checkpoint(channel, tmp_path):
    runs = {}
    for cs in (0.0, 0.2):
        sim = engine(channel, nu=0.01, smagorinsky=cs, interval=10)
        sim.step(40)
        if cs:
            sim.write_checkpoint(str(tmp_path / "cs.bin"))
            sim.step(20)
        runs[cs] = [a.copy() for a in sim.fields()]
        sim.stop()
    assert not np.array_equal(runs[0.0][1], runs[0.2][1])
    assert np.all(np.isfinite(runs[0.2][1]))
    with strelo.Engine.from_checkpoint(str(tmp_path / "cs.bin"), threads=2, interval=10) as restarted:
        assert restarted.smagorinsky == 0.2
        restarted.step(20)
        for a, b in zip(restarted.fields(), runs[0.2]):
            assert np.array_equal(a, b)
    assert sim.walls == "staircase" and sim.cuts.shape == (0, 4) and channel.cuts.shape == (0, 4)
    # The cuts given, as rows or as an array, come back sorted by x, y and direction.
    cuts = [(13, 10, 1, 0.25), (12, 8, 5, 0.75), (13, 8, 1, 1.0)]
    for given in (cuts, np.array(cuts)):
        sim = engine(channel, nu=0.1, walls="quadratic", cuts=given)
        assert sim.walls == "quadratic"
        np.testing.assert_array_equal(sim.cuts, sorted(cuts))
        assert sim.cuts.dtype == np.float64


# The regularized openings reach the engine: the inlet's density and the outlet's velocity
# are those of its rule, not the reset's.
def test_regularized_openings_change_the_inlet_and_outlet(channel):
    runs = {}
    for rule in ("equilibrium", "regularized"):
        sim = engine(channel, nu=0.05, openings=rule)
        sim.step(200)
        runs[rule] = [a.copy() for a in sim.fields()]
        sim.stop()
    rho_reset, ux_reset, _ = runs["equilibrium"]
    rho, ux, _ = runs["regularized"]
    assert not np.array_equal(rho[0, 2:-2], rho_reset[0, 2:-2])
    assert not np.array_equal(ux[-1, 2:-2], ux_reset[-1, 2:-2])
    assert np.all(np.isfinite(rho)) and np.all(np.isfinite(ux))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(nu=-0.1), ValueError, "nu: -0.1; expected a finite kinematic viscosity from 0 to 1/3"),
        (dict(nu=-1e-9), ValueError, "nu: -1e-09; expected a finite kinematic viscosity"),
        (dict(nu=float("nan")), ValueError, "nu: nan; expected a finite kinematic viscosity"),
        (dict(nu=float("inf")), ValueError, "nu: inf; expected a finite kinematic viscosity"),
        (dict(nu=0.5), ValueError, "nu: 0.5 gives tau = 3 nu + 1/2 = 2.0, above 1.5, which the engine does not run"),
        (dict(nu=0.5), ValueError, 'the engine says: "tau zu groß  -> kleineres nue waehlen"'),
        (dict(nu=0.1, threads=100000), ValueError, "threads: 100000; expected 1 to 1024 threads"),
        (dict(nu=0.1, collision="bgk"), ValueError, 'collision: "bgk"; expected "lbgk", "mrt" or "trt"'),
        (dict(nu=0.1, threads=0), ValueError, "SetThreads"),
        (dict(nu=0.1, isa="no-such-set"), ValueError, 'SetInstructionSet: "no-such-set"'),
        (dict(nu=0.1, output_node=(48, 3)), ValueError, "output_node: (48, 3) lies outside the grid"),
        (dict(nu=0.1, interval=0), ValueError, "interval: 0; expected at least 1 step"),
        (dict(nu=0.1, log="x.txt"), ValueError, "a data log needs an output node"),
        (dict(nu="thin"), TypeError, "incompatible constructor arguments"),
        (dict(nu=0.1, openings="zou-he"), ValueError,
         'openings: "zou-he"; expected "equilibrium" or "regularized"'),
        (dict(nu=0.1, walls="bouzidi"), ValueError,
         'walls: "bouzidi"; expected "staircase", "interpolated" or "quadratic"'),
        (dict(nu=0.1, cuts=[(3, 3, 9, 0.5)]), ValueError,
         "cuts: cut 0 (node 3, 3, direction 9): no lattice direction leads to a wall; expected 1 to 8"),
        (dict(nu=0.1, cuts=[(48, 3, 1, 0.5)]), ValueError, "cuts: cut 0 (node 48, 3, direction 1): the node lies outside"),
        (dict(nu=0.1, cuts=[(3, 3, 1, 0.0)]), ValueError, "q = 0 places the wall on no point of the link"),
        (dict(nu=0.1, cuts=[(3, 3, 1, 0.5), (3, 3, 1, 0.25)]), ValueError,
         "cuts: two cuts of the link from node 3, 3 along direction 1"),
        (dict(nu=0.1, cuts=[(3, 3, 1)]), ValueError,
         "cuts: an array of shape (1, 3); expected rows (x, y, direction, q), shape (n, 4)"),
        (dict(nu=0.1, cuts=[(3.5, 3, 1, 0.5)]), ValueError, "cuts: row 0 has x 3.5; expected a whole number"),
        (dict(nu=0.1, cuts="near the wall"), ValueError, "cuts: not numbers"),
        (dict(nu=0.1, mrt_flux_rate=1.92), ValueError,
         'mrt_flux_rate: LBGK has no energy-flux rate; expected it with collision="mrt"'),
        *[
            (dict(nu=0.1, periodic=edges), ValueError, f'periodic: "{edges}"; expected "x", "y", "xy" or None')
            for edges in ("z", "none", "", "yx")
        ],
        *[
            (dict(nu=0.1, body_force=force), ValueError,
             f"body_force: {part} {value!r}; expected (fx, fy), each a finite lattice force density from -0.01 to 0.01")
            for force, part, value in (((0.02, 0.0), "fx", 0.02), ((0.0, float("nan")), "fy", float("nan")),
                                       ((0.0, -float("inf")), "fy", -float("inf")))
        ],
        *[
            (dict(nu=0.1, collision="mrt", mrt_flux_rate=rate), ValueError,
             f"mrt_flux_rate: {rate!r} is outside the range; expected a rate above 0 and below 2")
            for rate in (0.0, 2.0, -1.0, float("nan"), float("inf"))
        ],
        *[
            (dict(nu=0.1, smagorinsky=cs), ValueError,
             f"smagorinsky: {cs!r} is outside the range; expected a finite Smagorinsky constant from 0 to 0.5")
            for cs in (-0.1, 0.6, float("nan"), float("inf"))
        ],
        (dict(nu=0.1, collision="mrt", trt_magic=0.25), ValueError,
         'trt_magic: MRT has no magic parameter; expected it with collision="trt"'),
        *[
            (dict(nu=0.1, collision="trt", trt_magic=magic), ValueError,
             f"trt_magic: {magic!r} is outside the range; expected a finite magic parameter above 0")
            for magic in (0.0, -0.25, float("nan"), float("inf"))
        ],
    ],
)
def test_refused_construction(channel, kwargs, error, message):
    with pytest.raises(error) as info:
        strelo.Engine(channel, **kwargs)
    assert message in str(info.value)


@pytest.fixture
def stepped(channel):
    sim = engine(channel, nu=0.05, interval=2, output_node=(3, 11))
    sim.step(20)
    yield sim
    sim.stop()


# Calls refused on a paused engine after 20 steps, each with its exception and message.
REFUSED = [
    ("step", (-2,), {}, ValueError, "step: -2 steps; expected 0 or more"),
    ("step", (3,), {}, ValueError, "expected a multiple of the engine's interval 2"),
    ("on_steps", (42,), {}, TypeError, "on_steps: 42; expected a callable"),
    ("on_steps", (print,), {"every": 3}, ValueError, "every 3 steps; expected a positive multiple"),
    ("on_steps", (print,), {"every": 0}, ValueError, "every 0 steps"),
    ("force", ((5, 5, 0, 4),), {}, ValueError, "Force: the rectangle"),
    ("force", ((0, 60, 0, 4),), {}, ValueError, "leaves the grid"),
    ("paint", ("density",), {}, ValueError, 'paint: field "density"; expected "pressure"'),
    ("paint", ("speed",), {"isolines": 1}, ValueError, "isolines 1; expected 0 (filled) or 2 to 1000"),
    ("paint", ("speed",), {"vectors": "red"}, ValueError, 'vectors "red"; expected None, "grey" or "colour"'),
    ("paint", ("speed",), {"range": (1.0, 0.0)}, ValueError, "expected finite values with minimum < maximum"),
    ("paint", ("speed",), {"range": "p0"}, ValueError, "paint: range:"),
    ("paint", ("speed",), {"range": 3}, TypeError, "paint: range; expected None"),
    ("paint", ("speed",), {"colormap": "rainbow"}, ValueError, 'paint: colormap "rainbow"; expected "viridis" or "jet"'),
    ("paint", ("speed",), {"width": 0}, ValueError, "width 0; expected 1 to 32767"),
    ("paint", ("speed",), {"width": 32767}, ValueError, "too large a picture"),
    ("paint", ("speed",), {"scaling": 0}, ValueError, "scaling 0"),
    ("update", (None,), {}, TypeError, "incompatible function arguments"),
    ("write_vtk", ("flow.vti",), {"encoding": "gz"}, ValueError,
     'write_vtk: encoding "gz"; expected "binary", "zlib" or "ascii"'),
    ("write_vtk", ("flow.vti",), {"world_time_step": 0.0}, ValueError, "world_time_step 0; expected a positive"),
    ("write_vtk", ("/nonexistent/flow.vti",), {}, RuntimeError, 'cannot write "/nonexistent/flow.vti"'),
]

# Good calls on the same paused engine, each with what it must give.
PNG = b"\x89PNG\r\n\x1a\n"
GOOD = [
    ("step", (0,), {}, lambda sim, result: sim.steps == 20 and sim.state == "paused"),
    ("step", (4,), {}, lambda sim, result: sim.steps == 24 and sim.state == "paused"),
    ("force", ((0, 48, 0, 22),), {}, lambda sim, result: result == sim.force()),
    ("force", ((12, 16, 8, 12),), {}, lambda sim, result: result != sim.force() and all(np.isfinite(result))),
    ("paint", ("uy",), {"vectors": "colour", "range": "-0.01:0.01"}, lambda sim, result: result[:8] == PNG),
    ("on_steps", (print,), {"every": 4}, lambda sim, result: result is None and sim.steps == 20),
    ("resume", (), {}, lambda sim, result: sim.state == "running"),
    ("pause", (), {}, lambda sim, result: sim.state == "paused" and sim.steps == 20),
]


@pytest.mark.parametrize("name, args, kwargs, check", GOOD, ids=[f"{g[0]}-{i}" for i, g in enumerate(GOOD)])
def test_good_calls(stepped, name, args, kwargs, check):
    assert check(stepped, getattr(stepped, name)(*args, **kwargs))


@pytest.mark.parametrize(
    "name, args, kwargs, error, message", REFUSED, ids=[f"{r[0]}-{i}" for i, r in enumerate(REFUSED)]
)
def test_refused_calls_change_nothing(stepped, name, args, kwargs, error, message):
    before = [a.copy() for a in stepped.fields()]
    force_before = stepped.force()
    with pytest.raises(error) as info:
        getattr(stepped, name)(*args, **kwargs)
    assert message in str(info.value)
    assert (stepped.steps, stepped.state) == (20, "paused")
    for a, b in zip(before, stepped.fields()):
        np.testing.assert_array_equal(a, b)
    assert stepped.force() == force_before
    stepped.step(2)  # and the run goes on
    assert stepped.steps == 22


def test_refused_thread_count_keeps_the_old_one(stepped):
    stepped.threads = 2  # every machine of the project has two CPUs at least
    with pytest.raises(ValueError, match="SetThreads"):
        stepped.threads = 0
    assert stepped.threads == 2
    with pytest.raises(ValueError, match="threads: 1025; expected 1 to 1024 threads"):
        stepped.threads = 1025
    assert stepped.threads == 2


def os_threads():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("shape, asked", [((60, 20), 200), ((60, 20), 1024), ((6, 5), 4)])
def test_threads_are_lowered_to_the_cpus_and_the_grid_s_work(shape, asked):
    # 60 x 20 nodes have work for 18 threads (64 nodes a thread), 6 x 5 for one.
    work = max(1, min(shape[0], shape[0] * shape[1] // 64))
    expected = min(asked, len(os.sched_getaffinity(0)), work)
    before = os_threads()
    geometry = strelo.Geometry(np.zeros(shape, np.int8))
    with pytest.warns(RuntimeWarning, match=f"threads={asked}: {expected} threads? used instead, since") as warned:
        sim = engine(geometry, nu=0.1, threads=asked)
    assert len(warned) == 1 and sim.threads == expected
    sim.step(2)
    assert os_threads() - before <= expected  # the worker and its helpers
    with pytest.warns(RuntimeWarning, match=f"threads={asked}: "):
        sim.threads = asked  # the setter too
    assert sim.threads == expected
    sim.stop()


def test_a_thread_count_that_fits_is_kept_without_a_warning(channel):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sim = engine(channel, nu=0.1, threads=1)
        sim.threads = 2
    assert sim.threads == 2


def test_fields_are_x_major_as_the_geometry():
    # One velocity node at (2, 5) of a 9 x 7 box: the engine writes its prescribed velocity
    # into the fields, at the same [x, y] as the geometry's arrays.
    codes = np.zeros((9, 7), np.int8)
    codes[[0, -1], :] = codes[:, [0, -1]] = strelo.WALL
    codes[2, 5] = strelo.VELOCITY
    ux, uy = np.zeros((9, 7)), np.zeros((9, 7))
    ux[2, 5], uy[2, 5] = 0.03, -0.01
    sim = engine(strelo.Geometry(codes, ux=ux, uy=uy), nu=0.1)
    rho, fux, fuy = sim.fields()
    assert rho.shape == fux.shape == fuy.shape == (9, 7)
    assert rho.dtype == np.float64 and rho.flags.c_contiguous
    sim.step(3)
    rho, fux, fuy = sim.fields()
    assert (fux[2, 5], fuy[2, 5]) == (0.03, -0.01)
    moving = np.argwhere((fux != 0) | (fuy != 0))
    assert [2, 5] in moving.tolist() and [5, 2] not in moving.tolist()
    sim.stop()


def test_fields_are_copies(stepped):
    rho, _, _ = stepped.fields()
    rho[:] = 7.0
    assert stepped.fields()[0][10, 10] != 7.0


def test_force_before_the_first_step_and_after_the_end(channel):
    sim = engine(channel, nu=0.05)
    with pytest.raises(RuntimeError, match="no populations before its first step"):
        sim.force()
    sim.step(30)
    whole, obstacle = sim.force(), sim.force((12, 16, 8, 12))
    assert whole[0] > 0 and obstacle[0] > 0  # the flow pushes downstream
    sim.stop()
    assert sim.force() == whole
    np.testing.assert_array_equal(sim.fields()[1].shape, (48, 22))
    for call in (lambda: sim.step(1), sim.run, lambda: sim.paint(), lambda: sim.update(sim.geometry)):
        with pytest.raises(RuntimeError, match="the run has ended"):
            call()


def test_probe_samples_the_output_node_every_interval(stepped):
    steps, ux, uy, rho = stepped.probe()
    np.testing.assert_array_equal(steps, np.arange(2, 21, 2))
    _, fux, fuy = stepped.fields()
    rho_now = stepped.fields()[0]
    assert (ux[-1], uy[-1], rho[-1]) == (fux[3, 11], fuy[3, 11], rho_now[3, 11])
    assert len(set(ux.tolist())) > 1


def test_no_probe_without_output_node(channel):
    with pytest.raises(RuntimeError, match="no output node"):
        engine(channel, nu=0.1).probe()


def test_engine_data_log(channel, tmp_path):
    log = tmp_path / "node.txt"
    sim = engine(channel, nu=0.05, output_node=(30, 11), log=str(log))
    sim.step(5)
    sim.stop()
    lines = log.read_text().splitlines()
    assert len(lines) == 5 and all(line.startswith("Ux:") for line in lines)


@pytest.mark.parametrize(
    "kwargs, size",
    [
        (dict(field="vorticity", width=480), (480, 22 * 10 + 72)),  # 10 pixels a node
        (dict(field="speed", isolines=12, vectors="grey", width=96), (430, 2 * 22 + 72)),  # the legend's width
        (dict(field="pressure", vectors="colour", range=(0.99, 1.01)), (48 * 16, 22 * 16 + 72)),
        (dict(field="ux", range="p95", scaling=40), (48 * 16, 22 * 16 + 72)),
    ],
)
def test_paint_gives_png_bytes(stepped, kwargs, size):
    png = stepped.paint(**kwargs)
    assert isinstance(png, bytes) and isinstance(png, strelo.Png)
    assert png._repr_png_() == bytes(png)
    assert png_size(png) == size


def test_paint_differs_by_field_and_svg(stepped):
    assert stepped.paint("vorticity") != stepped.paint("speed")
    svg = stepped.paint("speed", svg=True)
    assert isinstance(svg, strelo.Svg) and "<svg" in svg and svg._repr_svg_() == svg


def test_paint_colours_the_scale_in_viridis_by_default_and_jet_when_asked(stepped):
    assert stepped.paint("speed") == stepped.paint("speed", colormap="viridis")
    assert stepped.paint("speed", colormap="jet") != stepped.paint("speed")
    # The legend's ramp starts at each map's lowest colour: viridis' dark violet, jet's blue.
    svg = stepped.paint("speed", svg=True)
    jet = stepped.paint("speed", svg=True, colormap="jet")
    viridis_low, jet_low = "rgb(26.666667%,0.392157%,32.941176%)", "rgb(0%,0%,100%)"  # (68, 1, 84), (0, 0, 255)
    assert viridis_low in svg and jet_low not in svg
    assert jet_low in jet and viridis_low not in jet


def test_paint_before_the_first_step(channel):
    assert png_size(engine(channel, nu=0.1).paint(width=480))[0] == 480


def test_update_at_the_same_size_changes_codes_in_place(stepped):
    codes, ux, rho = channel_arrays()
    codes[30:34, 14:18] = strelo.WALL
    stepped.update(strelo.Geometry(codes, ux=ux, rho=rho))
    rho_after, fux, _ = stepped.fields()
    assert (fux[31, 15], rho_after[31, 15]) == (0.0, 0.0)  # a new wall holds no flow
    np.testing.assert_array_equal(stepped.geometry.codes, codes)
    stepped.step(2)
    assert stepped.steps == 22
