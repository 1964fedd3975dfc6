"""Oil put on the water at the spill points themselves, at the release time, all at once or over a duration.

A physical run releases its particles through the simulator's ``add_particles``
at each spill point's own position (a fraction of its cell, not the cell's
corner), instead of letting sources emit around a cell's corner. The simulator
then emits nothing of its own.

Releases happen at step starts. The release begins at the run's start; a
release over a duration D puts on the water, at the start of each step, the
particles due in that step's time, so that after the step that starts at
``k * dt`` the share ``min(1, (k + 1) * dt / D)`` of them is afloat (rounded to
whole particles). An instantaneous release (D = 0, the default, as the field's
models seed a spill) puts them all on the water before the first step. Every
particle drifts for the whole of the step it is released at the start of, so
the whole amount is on the water, and drifting, from the step after the
release's last on; a run that ends sooner says how much it released.

The particles of a batch go to the spill points in turn, so each point gets
its share of every batch.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.io.map_file import SEA


@dataclass(frozen=True)
class Release:
    """``particles`` put on the water at ``points`` (float64, 2 x P, simulator positions x, y), from the run's start.

    ``points`` None: the middles of the source cells the simulator drew. ``duration_s`` 0 releases them all
    at once; ``time_step_s`` is the run's step.
    """

    points: np.ndarray | None
    particles: int
    time_step_s: float
    duration_s: float = 0.0

    @property
    def batches(self) -> int:
        """Step starts at which particles are released: the steps that cover the duration."""
        if self.duration_s <= 0.0:
            return 1
        # Rounded first, so that 10 h in steps of 30 min is 20 batches and not 21 through a division's last bit.
        return max(1, math.ceil(round(self.duration_s / self.time_step_s, 9)))

    def released_by(self, steps_done: int) -> int:
        """Particles afloat or gone once the batch at the start of step ``steps_done + 1`` is out."""
        if steps_done < 0:
            return 0
        if steps_done + 1 >= self.batches:
            return self.particles
        share = (steps_done + 1) * self.time_step_s / self.duration_s
        return min(self.particles, math.floor(self.particles * share + 0.5))

    def batch(self, steps_done: int, sources: np.ndarray) -> np.ndarray:
        """Positions (2 x k) of the particles released before step ``steps_done + 1``; ``sources`` the simulator's."""
        points = np.asarray(sources, dtype=np.float64) + 0.5 if self.points is None else self.points
        first, last = self.released_by(steps_done - 1), self.released_by(steps_done)
        turns = np.arange(first, last) % points.shape[1]
        return np.ascontiguousarray(points[:, turns])

    def put_out(self, sim: Any, steps_done: int) -> None:
        """Adds the batch due before step ``steps_done + 1`` to the simulator."""
        positions = self.batch(steps_done, sim.source_points)
        if positions.shape[1]:
            sim.add_particles(positions)

    def ledger(self) -> ReleaseLedger:
        return ReleaseLedger(self)

    def ending_note(self, steps: int) -> str | None:
        """One line when a run of ``steps`` steps ends before its release does; None when it released everything."""
        released = self.released_by(steps - 1)
        if released >= self.particles:
            return None
        hours = self.duration_s / 3600.0
        run_hours = steps * self.time_step_s / 3600.0
        return (
            f"release cut short:   the run ended after {run_hours:g} h, before the {hours:g} h release did: "
            f"{released} of {self.particles} particles ({100.0 * released / self.particles:.1f}% of the oil) released"
        )

    def describe(self) -> dict[str, Any]:
        """JSON-ready record, with units in the names."""
        return {"release_duration_s": self.duration_s, "released_particles": self.particles}


class ReleaseLedger:
    """The release's account for the run's summary, in the terms of the simulator's emission: the particles
    put out after the start count as emitted, and those not yet out as fuel left."""

    def __init__(self, release: Release) -> None:
        self.release = release
        self.steps = 0
        self.at_start = release.released_by(0)
        self.emitted = 0
        self.fuel = release.particles - self.at_start

    def step(self, spawned_outside: int = 0) -> int:
        """Accounts for one step; returns the particles released at its start (the first step's count as at the start)."""
        self.steps += 1
        out = self.release.released_by(self.steps - 1)
        released = out - self.at_start - self.emitted
        self.emitted += released
        self.fuel = self.release.particles - out
        return released


def release_duration_s(options: Any, particles: int, points: int) -> float:
    """The release's duration: the one given, or the one ``rate`` (particles per hour per spill point) takes, or 0."""
    if options.release_duration is not None:
        return float(options.release_duration)
    if options.rate is not None:
        return 3600.0 * particles / (float(options.rate) * points)
    return 0.0


def release_points(cells: list[list[int]] | None, spills: list[list[float]] | None, georef: Any,
                   grid: np.ndarray) -> np.ndarray | None:
    """Simulator positions (2 x P) where the oil starts, in the order of the sources: the middle of each cell
    given, then each spill point (lat, lon) where it lies inside its cell; None when neither is given."""
    if cells is None and spills is None:
        return None
    points = [(x + 0.5, y + 0.5) for x, y in cells or ()]
    for lat, lon in spills or ():
        x, y = georef.position_of(lat, lon)
        if grid[int(x), int(y)] != SEA:
            raise PelagrinError(f"the spill point {lat:g} {lon:g} lies in a land cell: move it onto the sea")
        points.append((x, y))
    return np.array(points, dtype=np.float64).T
