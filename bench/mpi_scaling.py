#!/usr/bin/env python3
"""make bench-mpi: strong and weak scaling of the distributed run, measured in one session.

Strong: one grid (4096 x 4096 by default) over 1 rank x all threads, then ranks x threads with
the same threads in all (and 3 ranks once more with the exchange under way while the owned
columns step, DistSettings::overlap); efficiency = MLUPS / MLUPS of 1 rank. Weak: each rank its own
1024 x 2048 columns, 1 to 4 ranks of the same threads; efficiency = MLUPS / (ranks x MLUPS
of 1 rank). Each row also gives the halo bytes all ranks send per step. Writes the table to
out/bench/mpi.md and the rows to out/bench/mpi.json.

    mpi_scaling.py BENCH [--quick] [--out DIR] [--mpirun "mpirun --oversubscribe --bind-to none"]

mpirun binds each rank to a core by default for one or two ranks, which would put all of a
rank's threads on that core: the runs here bind nothing (the bench never pins threads).
"""

import argparse
import json
import os
import shlex
import subprocess
import sys


def row(args, ranks, nx, ny, threads, steps, overlap=False):
    command = [*shlex.split(args.mpirun), "-np", str(ranks), args.bench, str(nx), str(ny), str(threads), str(steps),
               "lbgk", "overlap" if overlap else "blocking"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} returned {result.returncode}:\n{result.stdout}{result.stderr}")
    line = [l for l in result.stdout.splitlines() if l.startswith("{")][-1]
    r = json.loads(line)
    print(f"  {ranks} x {threads} threads, {nx} x {ny}{', overlapped exchange' if overlap else ''}: "
          f"{r['mlups']:.1f} MLUPS", flush=True)
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bench")
    p.add_argument("--quick", action="store_true", help="small grids and few steps: a smoke run")
    p.add_argument("--out", default="out/bench")
    p.add_argument("--mpirun", default="mpirun --oversubscribe --bind-to none")
    args = p.parse_args()
    cores = os.cpu_count() or 1
    n, steps = (512, 40) if args.quick else (4096, 100)
    weak_w, weak_h, weak_steps = (256, 512, 40) if args.quick else (1024, 2048, 200)

    print(f"strong scaling, {n} x {n}, {cores} threads in all:")
    strong = []
    for ranks in [1, 3, 5]:
        if cores % ranks == 0 or ranks == 1:
            strong.append(row(args, ranks, n, n, max(1, cores // ranks), steps))
    strong.append(row(args, 3, n, n, max(1, cores // 3), steps, overlap=True))
    per_rank = max(1, cores // 4)
    print(f"weak scaling, {weak_w} x {weak_h} a rank, {per_rank} threads a rank:")
    weak = [row(args, ranks, weak_w * ranks, weak_h, per_rank, weak_steps) for ranks in [1, 2, 3, 4]]

    base = strong[0]["mlups"]
    lines = ["# Distributed run: scaling", "",
             f"{cores} cores on one machine (`nproc`), the ranks talking through shared memory; one session.", "",
             f"## Strong scaling, {n} x {n}", "",
             "| ranks x threads | MLUPS | efficiency | halo bytes per step (all ranks) |", "|---|---|---|---|"]
    for r in strong:
        exchange = ", overlapped exchange" if r["overlap"] and r["ranks"] > 1 else ""
        lines.append(f"| {r['ranks']} x {r['threads']}{exchange} | {r['mlups']:.1f} | {r['mlups'] / base:.1%} | "
                     f"{r['halo_bytes_per_step']:.0f} |")
    one = weak[0]["mlups"]
    lines += ["", f"## Weak scaling, {weak_w} x {weak_h} a rank, {per_rank} threads a rank", "",
              "| ranks | grid | MLUPS | efficiency | halo bytes per step (all ranks) |", "|---|---|---|---|---|"]
    for r in weak:
        lines.append(f"| {r['ranks']} | {r['nx']} x {r['ny']} | {r['mlups']:.1f} | "
                     f"{r['mlups'] / (r['ranks'] * one):.1%} | {r['halo_bytes_per_step']:.0f} |")
    text = "\n".join(lines) + "\n"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "mpi.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "mpi.json"), "w") as f:
        json.dump({"strong": strong, "weak": weak}, f, indent=1)
    print(text)


if __name__ == "__main__":
    main()
