"""The vortex street behind a cylinder at Re 100: a Matplotlib picture of the vorticity and the
time series of a probe in the wake, and the engine's own picture beside it.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/cylinder_wake.py

Needs Matplotlib (Debian: apt-get install python3-matplotlib).
"""

import argparse
import os

import numpy as np

import strelo
from cylinder import cylinder_channel, probe_node, shedding_frequency


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--diameter", type=int, default=16, help="cylinder diameter in nodes")
    parser.add_argument("--re", type=float, default=100.0, help="Reynolds number over the mean inflow")
    parser.add_argument("--steps", type=int, default=20000)
    parser.add_argument("--collision", default="mrt", choices=["lbgk", "mrt"])
    parser.add_argument("--out", default="out/python", help="folder for the pictures")
    parser.add_argument("--threads", type=int, help="engine threads per step [default: the CPUs the process may use]")
    args = parser.parse_args()

    import matplotlib

    matplotlib.use("Agg")  # files only, no window
    import matplotlib.pyplot as plt

    geometry, _, mean_velocity = cylinder_channel(args.diameter)
    nu = mean_velocity * args.diameter / args.re
    probe = probe_node(args.diameter, geometry)
    # MRT with a fixed energy-flux rate: following tau (0.516 at 8 nodes a diameter) the rate
    # leaves the inflow's speed unstable.
    flux_rate = 1.92 if args.collision == "mrt" else None
    sim = strelo.Engine(geometry, nu=nu, collision=args.collision, output_node=probe, interval=10,
                        mrt_flux_rate=flux_rate, threads=args.threads)
    print(f"grid {sim.shape[0]} x {sim.shape[1]}, Re {args.re:g}, nu {nu:.5f}, tau {sim.tau:.4f}, {sim.threads} threads")
    sim.step(args.steps)

    rho, ux, uy = sim.fields()
    fluid = geometry.codes == strelo.FLUID
    vorticity = np.gradient(uy, axis=0) - np.gradient(ux, axis=1)  # d(uy)/dx - d(ux)/dy, [x, y]
    vorticity[~fluid] = np.nan
    steps, _, probe_uy, _ = sim.probe()
    frequency = shedding_frequency(steps, probe_uy)

    os.makedirs(args.out, exist_ok=True)
    figure, (top, bottom) = plt.subplots(2, 1, figsize=(10, 6.5), gridspec_kw={"height_ratios": [1.3, 1]})
    limit = np.nanpercentile(np.abs(vorticity), 98)
    image = top.imshow(vorticity.T, origin="lower", cmap="RdBu_r", vmin=-limit, vmax=limit)  # .T: y up
    top.plot(*probe, "k+", markersize=10)
    top.set_title(f"vorticity at step {sim.steps} (lattice units), Re {args.re:g}")
    figure.colorbar(image, ax=top, shrink=0.8)
    bottom.plot(steps, probe_uy, lw=0.8)
    bottom.set_xlabel("time step")
    bottom.set_ylabel(f"uy at probe {probe}")
    if frequency:
        strouhal = frequency * args.diameter / mean_velocity
        bottom.set_title(f"probe in the wake: St = f D / U = {strouhal:.3f}")
    figure.tight_layout()
    plot_file = os.path.join(args.out, "cylinder_wake.png")
    figure.savefig(plot_file, dpi=110)
    engine_file = os.path.join(args.out, "cylinder_wake_engine.png")
    with open(engine_file, "wb") as f:
        f.write(sim.paint("vorticity", range="p95", width=1000))
    sim.stop()
    print(f"wrote {plot_file} and {engine_file}")


if __name__ == "__main__":
    main()
