#!/usr/bin/env python3
"""strelo-sim under mpirun against one process: the VTK images assembled from the ranks' pieces
hold the one-process images' numbers, and the pictures, probe and force tables and the
checkpoint are the same bytes. A run resized on the way and restarted from its checkpoint on
another number of ranks is compared too.

    sim_pieces.py STRELO_SIM WORKDIR MPIRUN...
"""

import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET


def ascii_arrays(path):
    """The point arrays of an ASCII ImageData piece: {name: (components, [rows of text values])},
    with its extent's columns and rows."""
    root = ET.parse(path).getroot()
    image = root.find("ImageData")
    piece = image.find("Piece")
    x0, x1, y0, y1, _, _ = (int(v) for v in piece.get("Extent").split())
    arrays = {}
    for a in piece.find("PointData").findall("DataArray"):
        if a.get("format") != "ascii":
            raise SystemExit(f"{path}: array {a.get('Name')} is not ascii")
        values = a.text.split()
        components = int(a.get("NumberOfComponents"))
        arrays[a.get("Name")] = (components, values)
    return (x0, x1, y0, y1), image.get("WholeExtent"), image.get("Origin"), image.get("Spacing"), arrays


def assemble(pvti):
    """The whole image from a .pvti's pieces: each array's values in the whole grid's order
    (x fastest), every point written by exactly one piece."""
    root = ET.parse(pvti).getroot()
    image = root.find("PImageData")
    wx0, wx1, wy0, wy1, _, _ = (int(v) for v in image.get("WholeExtent").split())
    nx, ny = wx1 - wx0 + 1, wy1 - wy0 + 1
    names = [(a.get("Name"), int(a.get("NumberOfComponents"))) for a in image.find("PPointData")]
    whole = {name: [None] * (nx * ny * c) for name, c in names}
    for piece in image.findall("Piece"):
        extent, whole_extent, origin, spacing, arrays = ascii_arrays(os.path.join(os.path.dirname(pvti),
                                                                                  piece.get("Source")))
        if whole_extent != image.get("WholeExtent") or origin != image.get("Origin") or spacing != image.get("Spacing"):
            raise SystemExit(f"{piece.get('Source')}: its frame differs from the .pvti's")
        if " ".join(map(str, extent)) + " 0 0" != piece.get("Extent"):
            raise SystemExit(f"{piece.get('Source')}: extent {extent}, the .pvti says {piece.get('Extent')}")
        x0, x1, y0, y1 = extent
        width = x1 - x0 + 1
        for name, c in names:
            comps, values = arrays[name]
            for y in range(y0, y1 + 1):
                for x in range(x0, x1 + 1):
                    for k in range(c):
                        at = ((y * nx) + x) * c + k
                        if whole[name][at] is not None:
                            raise SystemExit(f"{pvti}: point ({x}, {y}) written by two pieces")
                        whole[name][at] = values[((y - y0) * width + (x - x0)) * c + k]
    for name, values in whole.items():
        if any(v is None for v in values):
            raise SystemExit(f"{pvti}: array {name} has points no piece writes")
    return image.get("WholeExtent"), image.get("Origin"), image.get("Spacing"), whole


def compare_vtk(one_vti, pvti):
    extent, whole_extent, origin, spacing, arrays = ascii_arrays(one_vti)
    got_extent, got_origin, got_spacing, got = assemble(pvti)
    if (whole_extent, origin, spacing) != (got_extent, got_origin, got_spacing):
        return f"frame {got_extent} / {got_origin} / {got_spacing}, expected {whole_extent} / {origin} / {spacing}"
    if sorted(arrays) != sorted(got):
        return f"arrays {sorted(got)}, expected {sorted(arrays)}"
    for name, (c, values) in arrays.items():
        if values != got[name]:
            i = next(i for i, (a, b) in enumerate(zip(values, got[name])) if a != b)
            return f"{name} value {i}: {got[name][i]}, expected {values[i]}"
    return None


def run(command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} returned {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def main():
    sim, work, mpirun = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    base = ["--scenario", "cylinder", "--resolution", "6", "--steps", "120", "--every", "40", "--vtk",
            "--vtk-format", "ascii", "--probe", "20,9", "--probe-every", "10", "--checkpoint-every", "40", "--quiet"]
    configurations = {
        "trt-regularized-forces": base + ["--collision", "trt", "--openings", "regularized", "--forces"],
        "mrt-resized": base + ["--collision", "mrt", "--resize-at", "80:1.5"],
    }
    failures = []
    for label, common in configurations.items():
        one, three = os.path.join(work, label, "one"), os.path.join(work, label, "three")
        run([sim, *common, "--out", one])
        run([*mpirun, "-np", "3", sim, *common, "--out", three])
        images = sorted(f for f in os.listdir(one) if f.endswith(".vti"))
        if len(images) != 3:
            failures.append(f"{label}: one process wrote {images}, expected the images of steps 40, 80 and 120")
        for image in images:
            pvti = os.path.join(three, image[:-4] + ".pvti")
            if not os.path.exists(pvti):
                failures.append(f"{label}: 3 ranks wrote no {os.path.basename(pvti)}")
                continue
            difference = compare_vtk(os.path.join(one, image), pvti)
            print(f"{label}, {image} against the pieces of 3 ranks: {difference or 'the same numbers'}")
            if difference:
                failures.append(f"{label}, {image}: {difference}")
        same_bytes = ["probes.csv", "checkpoint.bin"] + sorted(f for f in os.listdir(one) if f.endswith(".png"))
        if "--forces" in common:
            same_bytes.append("forces.csv")
        for name in same_bytes:
            a, b = (open(os.path.join(d, name), "rb").read() if os.path.exists(os.path.join(d, name)) else None
                    for d in (one, three))
            print(f"{label}, {name}: {'the same bytes' if a is not None and a == b else 'differs'}")
            if a is None or a != b:
                failures.append(f"{label}: {name} differs")
    common = configurations["trt-regularized-forces"]
    three = os.path.join(work, "trt-regularized-forces", "three")
    # The checkpoint of step 120 from 3 ranks, gone on to step 160 on 2 ranks and on one process.
    more = [a if a != "120" else "160" for a in common]
    resumed_one, resumed_two = os.path.join(work, "resumed-one"), os.path.join(work, "resumed-two")
    checkpoint = os.path.join(three, "checkpoint.bin")
    run([sim, *more, "--restart", checkpoint, "--out", resumed_one])
    run([*mpirun, "-np", "2", sim, *more, "--restart", checkpoint, "--out", resumed_two])
    for name in ["checkpoint.bin", "probes.csv", "flow.pvd"]:
        a = open(os.path.join(resumed_one, name), "rb").read()
        b = open(os.path.join(resumed_two, name), "rb").read()
        if name == "flow.pvd":  # the same times, the images in pieces
            a = a.replace(b".vti", b".pvti")
        print(f"restarted, {name}: {'the same bytes' if a == b else 'differs'}")
        if a != b:
            failures.append(f"restarted {name} differs")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
