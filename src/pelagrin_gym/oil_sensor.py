"""What an observer sees of the oil under it: its footprint, the thickness class it reports, what it misses.

Observers at sea report oil by its appearance, which the Bonn Agreement Oil
Appearance Code ties to layer thickness (Bonn Agreement Aerial Operations
Handbook, 2017, Part 3, Annex A):

=====  ===============================  =================
class  appearance                       thickness
=====  ===============================  =================
1      sheen (silvery / grey)           0.04 - 0.30 um
2      rainbow                          0.30 - 5.0 um
3      metallic                         5.0 - 50 um
4      discontinuous true oil colour    50 - 200 um
5      continuous true oil colour       above 200 um
=====  ===============================  =================

Below 0.04 um nothing can be seen. A cell's thickness here is its mean: the
oil's volume on the cell over the cell's area.

A ``Sensor`` with ``classes`` reports the class's lowest thickness, the
handbook's minimum estimate of the volume (the continuous class has no upper
end); without, it reports the thickness itself. Before classing, the
thickness it perceives is the true one times a log-normal factor of spread
``noise`` (appearance varies with light, sea state and viewing angle); a cell
of class c is then missed with probability ``miss[c - 1]`` (sheen, the
faintest, is the most often missed), and a missed cell reads as clean.
``Sensor.perfect()`` reports every cell's exact thickness.

The footprint is the swath under a camera looking straight down: its half
width is ``height_m * tan(field_of_view / 2)``.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

# Lowest thickness of each appearance class, metres; below the first nothing is visible.
CLASS_FLOORS_M = np.array([0.04e-6, 0.30e-6, 5.0e-6, 50e-6, 200e-6])
CLASS_NAMES = ("sheen", "rainbow", "metallic", "discontinuous true colour", "continuous true colour")
VISIBLE_M = CLASS_FLOORS_M[0]


def appearance_class(thickness_m: np.ndarray) -> np.ndarray:
    """int8 class 0 (nothing visible) .. 5 of each thickness, by the table above."""
    return np.searchsorted(CLASS_FLOORS_M, thickness_m, side="right").astype(np.int8)


@dataclass(frozen=True)
class Sensor:
    """A downward-looking camera: its height and field of view, and how faithfully it reads the oil.

    ``miss`` is the probability of missing a cell of each class (sheen first),
    or one number for every class; ``noise`` the spread (standard deviation of
    the logarithm) of the perceived thickness.
    """

    height_m: float = 1000.0
    field_of_view_deg: float = 90.0
    miss: tuple[float, ...] | float = (0.5, 0.1, 0.0, 0.0, 0.0)
    noise: float = 0.3
    classes: bool = True
    visible_m: float = VISIBLE_M  # thinner oil is not seen at all

    def __post_init__(self) -> None:
        if not (math.isfinite(self.height_m) and self.height_m > 0):
            raise ValueError(f"height_m must be a positive number, got {self.height_m!r}")
        if not 0 < self.field_of_view_deg < 180:
            raise ValueError(f"field_of_view_deg must lie in (0, 180), got {self.field_of_view_deg!r}")
        miss = np.broadcast_to(np.asarray(self.miss, dtype=np.float64), (len(CLASS_FLOORS_M),))
        if not np.all((miss >= 0) & (miss <= 1)):
            raise ValueError(f"miss probabilities must lie in [0, 1], got {self.miss!r}")
        if not (math.isfinite(self.noise) and self.noise >= 0):
            raise ValueError(f"noise must be a number at least 0, got {self.noise!r}")
        object.__setattr__(self, "miss", tuple(miss.tolist()))

    @classmethod
    def perfect(cls, height_m: float = 1000.0, field_of_view_deg: float = 90.0) -> Sensor:
        """Reports every cell's exact thickness, and misses nothing."""
        return cls(height_m, field_of_view_deg, miss=0.0, noise=0.0, classes=False, visible_m=0.0)

    @property
    def swath_radius_m(self) -> float:
        """Half the width of the ground the camera sees."""
        return self.height_m * math.tan(math.radians(self.field_of_view_deg) / 2)

    def read(self, thickness_m: np.ndarray, rng: np.random.Generator) -> np.ndarray:
        """The thickness (m) reported for cells of true ``thickness_m``: 0 where nothing is seen."""
        thickness = np.asarray(thickness_m, dtype=np.float64)
        if self.noise:
            thickness = thickness * rng.lognormal(0.0, self.noise, size=thickness.shape)
        seen_class = appearance_class(thickness)
        # One draw per cell whatever its oil, so what a sensor reads of one cell never shifts another's draws.
        draws = rng.random(thickness.shape)
        # Oil thinner than sheen, which only a perfect sensor sees, is missed as sheen is.
        miss = np.asarray(self.miss)[np.maximum(seen_class, 1) - 1]
        seen = (thickness > self.visible_m) & (draws >= miss)
        reported = np.concatenate([[0.0], CLASS_FLOORS_M])[seen_class] if self.classes else thickness
        return np.where(seen, reported, 0.0)
