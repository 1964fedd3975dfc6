"""Oil put on the water particle by particle: each at its own position and at the start of its own step.

A spill point releases its particles in turns (``pelagrin_spill.model.release``);
an outline drawn of a slick and a table of releases over days instead say,
for every particle, where it starts and when. ``PlacedRelease`` holds that
list, sorted by release step, and puts out at each step start the particles
due then, so the run's step loop, ledger and summary treat it as any release.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np

from pelagrin_spill.model.release import Release


def whole_shares(weights: np.ndarray, total: int) -> np.ndarray:
    """Whole numbers in proportion to ``weights`` that add up to ``total`` (largest remainders)."""
    exact = total * weights / weights.sum()
    counts = np.floor(exact).astype(np.int64)
    order = np.argsort(-(exact - counts), kind="stable")
    counts[order[: total - int(counts.sum())]] += 1
    shares: np.ndarray = counts
    return shares


@dataclass(frozen=True)
class PlacedRelease(Release):
    """``positions`` (2 x N simulator positions) released at the starts of ``release_steps`` (N, not decreasing).

    ``age_s`` is the age of the oil when it is put on the water: oil seen on the sea some hours after it was
    spilled starts as weathered as that. ``kind`` names the release in the run's record. ``outline`` holds
    the outer rings (each N x 2, longitude and latitude) of the outline the oil was seen in, for the pictures.
    """

    release_steps: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=np.int64))
    age_s: float = 0.0
    kind: str = "placed"
    outline: tuple[np.ndarray, ...] = field(default=(), compare=False)

    def __post_init__(self) -> None:
        steps = np.asarray(self.release_steps, dtype=np.int64)
        if self.points is None or self.points.shape != (2, steps.size) or steps.size != self.particles:
            raise ValueError("a placed release needs one position and one release step per particle")
        if np.any(np.diff(steps) < 0) or (steps.size and steps[0] < 0):
            raise ValueError("release steps must not decrease and not be negative")

    @property
    def batches(self) -> int:
        return 1 if self.particles == 0 else int(self.release_steps[-1]) + 1

    def released_by(self, steps_done: int) -> int:
        if steps_done < 0:
            return 0
        return int(np.searchsorted(self.release_steps, steps_done, side="right"))

    def batch(self, steps_done: int, sources: np.ndarray) -> np.ndarray:
        assert self.points is not None  # checked on construction
        first, last = self.released_by(steps_done - 1), self.released_by(steps_done)
        return np.ascontiguousarray(self.points[:, first:last])

    def ending_note(self, steps: int) -> str | None:
        released = self.released_by(steps - 1)
        if released >= self.particles:
            return None
        run_hours = steps * self.time_step_s / 3600.0
        return (
            f"release cut short:   the run ended after {run_hours:g} h, before the {self.kind} release did: "
            f"{released} of {self.particles} particles ({100.0 * released / self.particles:.1f}% of the oil) released"
        )

    def describe(self) -> dict[str, Any]:
        last = self.batches - 1
        return {
            "release": self.kind,
            "release_duration_s": last * self.time_step_s,
            "released_particles": self.particles,
            "release_age_s": self.age_s,
        }
