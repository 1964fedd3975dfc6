"""The drift as a user would write it in NumPy instead: the whole spill moved
at once by whole-array operations, with no per-cell cap (so no cell search).

Per step, as the simulator does: a random walk of gamma x U(-2, 2) on each
axis; drift (kw x wind + kc x current of the particle's cell) x dt; particles
whose target leaves the map are dropped; those whose target is not sea keep
their place; the per-cell counts follow the positions. The random words are
NumPy's, not the simulator's, so the model drifts alike but not bit for bit.
"""

import numpy as np


class NumpyDrift:
    def __init__(self, grid, v, u, wind, positions, *, dt, kw, kc, gamma, seed=0):
        # grid is W x H (indexed x, y); v and u are H x W (indexed y, x), as
        # the simulator holds them.
        self.grid = np.asarray(grid)
        self.width, self.height = self.grid.shape
        self.sea = (self.grid == 1).ravel(order="F")  # cell (x, y) at x + y * W
        self.current = np.stack([np.asarray(v).ravel(order="C"), np.asarray(u).ravel(order="C")])  # (y, x) at y*W + x
        self.wind = np.asarray(wind, dtype=float).reshape(2, 1)
        self.positions = np.array(positions, dtype=float)
        self.dt, self.kw, self.kc, self.gamma = dt, kw, kc, gamma
        self.rng = np.random.default_rng(seed)
        self.density = self.count()

    def count(self):
        cells = self.positions.astype(np.int64)
        return np.bincount(cells[0] + cells[1] * self.width, minlength=self.width * self.height)

    def step(self):
        p = self.positions
        cells = p.astype(np.int64)
        walk = self.gamma * self.rng.uniform(-2.0, 2.0, size=p.shape)
        drift = self.kw * self.wind + self.kc * self.current[:, cells[1] * self.width + cells[0]]
        target = (drift * self.dt + walk) + p
        inside = (target[0] > -1) & (target[0] < self.width) & (target[1] > -1) & (target[1] < self.height)
        p, target = p[:, inside], target[:, inside]
        cells = target.astype(np.int64)
        to_sea = self.sea[cells[0] + cells[1] * self.width]
        self.positions = np.where(to_sea, target, p)
        self.density = self.count()
