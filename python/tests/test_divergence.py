"""A run that diverges: strelo.DivergenceError names the step, the node and the likely cause,
the engine stays paused there for inspection, and it does not step on."""

import numpy as np
import pytest

import strelo
from conftest import channel_arrays, engine


def channel(velocity=0.05, outlet=True, border_gap=False):
    codes, ux, rho = channel_arrays(velocity=velocity)
    if not outlet:
        codes[-1, 1:-1] = strelo.WALL  # the inlet feeds a closed box
    if border_gap:
        codes[10:14, -1] = strelo.FLUID  # nothing streams into these from beyond the grid
    return strelo.Geometry(codes, ux=ux, rho=rho)


# name, geometry, nu, steps asked for, cause, whether a node is named, words of the message
DIVERGING = [
    ("viscosity", lambda: channel(velocity=0.1), 0.0005, 3000, "viscosity", True, "tau = 0.5015 too close to 0.5"),
    ("mach", lambda: channel(velocity=0.98), 0.05, 3000, "mach", True, "the fastest inlet velocity 0.980 is Mach 1.70"),
    ("mach-at-the-target", lambda: channel(velocity=0.98), 0.05, 37, "mach", True, "Mach 1.70"),
    ("inlet-without-outlet", lambda: channel(outlet=False), 0.05, 3000, "mass", False, "no density outlet"),
    ("fluid-on-the-border", lambda: channel(velocity=0.1, border_gap=True), 0.02, 3000, "border", True,
     "fluid on the grid's border"),
]


@pytest.mark.parametrize(
    "geometry, nu, steps, cause, has_node, words", [d[1:] for d in DIVERGING], ids=[d[0] for d in DIVERGING]
)
def test_a_diverging_run_raises_and_keeps_its_state(geometry, nu, steps, cause, has_node, words):
    sim = engine(geometry(), nu=nu, threads=2)
    with pytest.raises(strelo.DivergenceError) as info:
        sim.step(steps)
    error = info.value
    assert isinstance(error, RuntimeError)
    assert error.cause == cause and words in str(error)
    # Checked every 100 steps and at step()'s target: the error is that of the step it stopped at.
    assert error.step == sim.steps and (error.step % 100 == 0 or error.step == steps) and error.step <= steps
    assert f"by step {error.step}" in str(error)
    rho, ux, uy = sim.fields()
    if has_node:
        x, y = error.node
        assert f"at node {x},{y}" in str(error)
        bad = not np.isfinite(rho[x, y]) or not np.isfinite(ux[x, y]) or np.hypot(ux[x, y], uy[x, y]) > 0.577
        assert bad  # the state of that step, kept for inspection
    else:
        assert error.node is None
        fluid = sim.geometry.codes == strelo.FLUID
        assert abs(rho[fluid].mean() - 1.0) > 0.1
    assert sim.state == "paused" and sim.paint()[:8] == b"\x89PNG\r\n\x1a\n"
    for call in (lambda: sim.step(sim.interval), sim.run, sim.resume):
        with pytest.raises(strelo.DivergenceError) as again:
            call()
        assert again.value.step == error.step
    assert sim.steps == error.step
    sim.stop()
    assert sim.state == "ended"


def test_a_stable_run_is_not_stopped():
    sim = engine(channel(), nu=0.05, threads=2)
    sim.step(300)
    assert sim.steps == 300 and sim.state == "paused"
    assert all(np.isfinite(a).all() for a in sim.fields())
    sim.stop()


def test_mrt_near_tau_half_diverges_while_its_flux_rate_follows_tau_and_runs_with_it_fixed():
    nu = 0.016 / 3  # tau 0.516
    following = engine(channel(velocity=0.1), nu=nu, collision="mrt", threads=2)
    with pytest.raises(strelo.DivergenceError) as info:
        following.step(1500)
    message = str(info.value)
    assert info.value.cause == "viscosity"
    assert 'with collision="mrt" at tau = 0.5160 the energy-flux rate follows tau and is only 0.082' in message
    assert "add mrt_flux_rate=1.92, or raise nu to 0.01667 (tau 0.55)" in message
    assert "--" not in message  # no option of strelo-sim's
    following.stop()
    fixed = engine(channel(velocity=0.1), nu=nu, collision="mrt", mrt_flux_rate=1.92, threads=2)
    fixed.step(1500)
    rho, ux, uy = fixed.fields()
    assert np.isfinite(rho).all() and np.hypot(ux, uy).max() < 0.2
    fixed.stop()
