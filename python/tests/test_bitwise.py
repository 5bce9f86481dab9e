"""A run from Python gives the C++ engine's fields to the last bit: the same geometry run by
a C++ program through the engine's own handler, at another reporting interval."""

import numpy as np
import pytest

import strelo
from conftest import channel_arrays, engine


def assert_same_bits(python_fields, cpp_fields):
    for name, a, b in zip(("rho", "ux", "uy"), python_fields, cpp_fields):
        assert a.shape == b.shape, name
        differ = np.flatnonzero(a.view(np.uint64) != b.view(np.uint64))
        assert differ.size == 0, f"{name}: {differ.size} nodes differ, first at {np.unravel_index(differ[0], a.shape)}"


@pytest.mark.parametrize("collision", ["lbgk", "mrt", "trt"])
@pytest.mark.parametrize("threads, interval", [(1, 1), (3, 5), (2, 20)])
def test_steps_from_python_equal_the_engine(channel, reference, collision, threads, interval):
    sim = engine(channel, nu=0.02, collision=collision, threads=threads, interval=interval)
    sim.step(20)
    sim.step(20)  # from a pause
    expected = reference(channel, 0.02, collision, 40, threads=1)
    assert_same_bits(sim.fields(), expected[:3])
    assert sim.force() == expected[3]
    sim.stop()


@pytest.mark.parametrize("threads, interval", [(1, 1), (3, 5)])
def test_mrt_with_a_fixed_flux_rate_equals_the_engine(channel, reference, threads, interval):
    sim = engine(channel, nu=0.02, collision="mrt", mrt_flux_rate=1.92, threads=threads, interval=interval)
    sim.step(40)
    expected = reference(channel, 0.02, "mrt:1.92", 40)
    assert_same_bits(sim.fields(), expected[:3])
    assert sim.force() == expected[3]
    # The rate reached the engine: with it following tau the bits differ.
    following = reference(channel, 0.02, "mrt", 40)
    assert not np.array_equal(expected[1], following[1])
    sim.stop()


def test_trt_with_another_magic_parameter_equals_the_engine(channel, reference):
    sim = engine(channel, nu=0.02, collision="trt", trt_magic=0.25, threads=3, interval=5)
    sim.step(40)
    expected = reference(channel, 0.02, "trt:0.25", 40)
    assert_same_bits(sim.fields(), expected[:3])
    # The parameter reached the engine: with 3/16 the bits differ.
    default = reference(channel, 0.02, "trt", 40)
    assert not np.array_equal(expected[1], default[1])


@pytest.mark.parametrize("collision", ["lbgk", "mrt"])
def test_periodic_edges_and_a_body_force_equal_the_engine(channel, reference, collision):
    sim = engine(channel, nu=0.02, collision=collision, periodic="xy", body_force=(2e-5, -1e-5), threads=3,
                 interval=5)
    sim.step(40)
    expected = reference(channel, 0.02, collision + "@xy+2e-5,-1e-5", 40)
    assert_same_bits(sim.fields(), expected[:3])
    # The edges and the force reached the engine: without them the bits differ.
    closed = reference(channel, 0.02, collision, 40)
    assert not np.array_equal(expected[1], closed[1])
    sim.stop()


def test_callbacks_reading_the_flow_change_no_bit(channel, reference):
    sim = engine(channel, nu=0.02, collision="mrt")
    seen = []
    sim.on_steps(lambda step: seen.append((step, sim.fields()[1].sum(), sim.force())), every=3)
    sim.run()
    while sim.steps < 30:
        sim.pause()
        if sim.steps < 30:
            sim.resume()
    # A free run stops where it happens to be: compare at that step.
    expected = reference(channel, 0.02, "mrt", sim.steps)
    assert_same_bits(sim.fields(), expected[:3])
    assert [s for s, _, _ in seen] == list(range(3, sim.steps + 1, 3))
    sim.stop()


def fine_channel():
    """The channel at twice the resolution over the same world: spacing 1/2."""
    codes, ux, rho = channel_arrays(nx=96, ny=44)
    return strelo.Geometry(codes, ux=ux, rho=rho, spacing=0.5)


@pytest.mark.parametrize("collision", ["lbgk", "mrt"])
def test_resize_from_python_equals_the_engine(channel, reference, collision):
    sim = engine(channel, nu=0.02, collision=collision, threads=2)
    sim.step(20)
    coarse = sim.fields()
    fine = fine_channel()
    sim.update(fine)
    assert sim.shape == (96, 44) and sim.geometry.shape == (96, 44)
    rho, ux, uy = sim.fields()
    assert rho.shape == (96, 44)
    # The flow is carried over: the inflow's momentum reaches the same world places.
    assert ux[20, 22] == pytest.approx(coarse[1][10, 11], abs=0.01) and ux[20, 22] > 0.01
    sim.step(10)
    expected = reference(channel, 0.02, collision, 20, then=(fine, 10))
    assert_same_bits(sim.fields(), expected[:3])
    assert sim.force() == expected[3]
    sim.stop()
