"""The cylinder in a channel, as NumPy arrays: shared by the examples.

A channel 16 diameters long and 4.1 wide (after Schaefer and Turek), walls above and below,
a parabolic velocity inlet on the left, a density outlet on the right, and the cylinder 2
diameters from the inlet, just below the midline so that the wake starts to swing early.
"""

import numpy as np

import strelo


def cylinder_channel(diameter=16, peak=0.1):
    """The geometry, the cylinder's bounding rectangle (x0, x1, y0, y1) for Engine.force, and
    the mean inflow velocity (2/3 of the peak)."""
    nx = 16 * diameter + 2
    ny = int(round(4.1 * diameter)) + 2
    codes = np.zeros((nx, ny), np.int8)
    codes[:, 0] = codes[:, -1] = strelo.WALL
    codes[0, 1:-1] = strelo.VELOCITY
    codes[-1, 1:-1] = strelo.DENSITY
    cx, cy, r = 2.0 * diameter, 0.5 * (ny - 1) - 0.1 * diameter, 0.5 * diameter
    x, y = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")  # [x, y], as the engine
    disc = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    codes[disc] = strelo.WALL
    ux = np.zeros((nx, ny))
    s = (np.arange(1, ny - 1) - 0.5) / (ny - 2)  # the wall planes lie half a node outside
    ux[0, 1:-1] = 4 * peak * s * (1 - s)
    rect = (int(cx - r) - 1, int(cx + r) + 2, int(cy - r) - 1, int(cy + r) + 2)
    return strelo.Geometry(codes, ux=ux), rect, 2.0 / 3.0 * peak


def probe_node(diameter, geometry):
    """A node in the wake, 3 diameters behind the cylinder on the channel's midline."""
    return (5 * diameter, geometry.shape[1] // 2)


def shedding_frequency(steps, signal):
    """Frequency (per step) of a periodic signal from its upward crossings of its mean over the
    second half of the samples; None with fewer than two full periods."""
    steps, signal = np.asarray(steps, float), np.asarray(signal, float)
    half = len(signal) // 2
    t, v = steps[half:], signal[half:] - signal[half:].mean()
    up = np.flatnonzero((v[:-1] < 0) & (v[1:] >= 0))
    if len(up) < 3:
        return None
    crossings = t[up] - v[up] * (t[up + 1] - t[up]) / (v[up + 1] - v[up])  # linear interpolation
    return (len(crossings) - 1) / (crossings[-1] - crossings[0])
