"""A parameter sweep over the Reynolds number of the cylinder wake, printing the Strouhal
number St = f D / U of the vortex shedding, from a probe in the wake or from the lift. A run
that diverges says at which step and why (strelo.DivergenceError).

    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/strouhal_sweep.py --re 60 100 140

Needs NumPy only.
"""

import argparse

import strelo
from cylinder import cylinder_channel, probe_node, shedding_frequency


def strouhal(re, diameter, steps, collision, use_forces, threads=None):
    geometry, rect, mean_velocity = cylinder_channel(diameter)
    nu = mean_velocity * diameter / re
    sim = strelo.Engine(geometry, nu=nu, collision=collision, output_node=probe_node(diameter, geometry), interval=10,
                        threads=threads)
    lift = []
    if use_forces:
        sim.on_steps(lambda step: lift.append((step, sim.force(rect)[1])), every=10)
    try:
        sim.step(steps)
    except strelo.DivergenceError as error:  # the engine stays paused there: stop it
        sim.stop()
        return sim.tau, f"diverged at step {error.step} ({error.cause})"
    sim.stop()
    if use_forces:
        t, signal = zip(*lift)
    else:
        t, _, signal, _ = sim.probe()
    frequency = shedding_frequency(t, signal)
    return sim.tau, None if frequency is None else frequency * diameter / mean_velocity


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--re", type=float, nargs="+", default=[60.0, 80.0, 100.0, 120.0])
    parser.add_argument("--diameter", type=int, default=16, help="cylinder diameter in nodes")
    parser.add_argument("--steps", type=int, default=30000, help="steps per run; the second half is measured")
    parser.add_argument("--collision", default="mrt", choices=["lbgk", "mrt"])
    parser.add_argument("--forces", action="store_true", help="from the cylinder's lift instead of the probe")
    parser.add_argument("--threads", type=int, help="engine threads per step [default: the CPUs the process may use]")
    args = parser.parse_args()

    threads = "" if args.threads is None else f", {args.threads} threads"
    print(f"{'Re':>6} {'tau':>7} {'St':>7}   ({'lift' if args.forces else 'probe'}, D = {args.diameter} nodes{threads})")
    for re in args.re:
        tau, st = strouhal(re, args.diameter, args.steps, args.collision, args.forces, args.threads)
        if st is None:
            st = "no shedding"
        elif not isinstance(st, str):
            st = f"{st:7.3f}"
        print(f"{re:6g} {tau:7.4f} {st:>7}")


if __name__ == "__main__":
    main()
