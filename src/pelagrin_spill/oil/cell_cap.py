"""The cap of a physical run: the most oil a cell can hold, as particles.

The simulator moves a particle that would enter a full cell to a free one
nearby, so its cap shapes the spread. In a run in physical units the cap
follows from the oil: a cell holds at most a layer ``max_thickness`` thick,
and each particle carries ``particle_volume`` of oil, so a cell of area A
holds ``floor(max_thickness * A / particle_volume)`` particles. The default
thickness, 1 mm, is five times the 0.2 mm at which the thickest class of the
Bonn Agreement Oil Appearance Code ("continuous true oil colour") begins:
thick patches of fresh crude and of emulsion, which the code leaves
unbounded, reach a millimetre and more. Without a volume the oil has no
thickness, and a physical run gets a cap no cell can reach.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

from pelagrin_spill.model.largest_values import INT32_MAX

DEFAULT_MAX_THICKNESS_M = 1e-3


@dataclass(frozen=True)
class OilCap:
    """Oil per particle (m^3) and the thickest layer a cell holds (m)."""

    particle_volume_m3: float
    max_thickness_m: float = DEFAULT_MAX_THICKNESS_M

    def particles_per_cell(self, cell_area_m2: float) -> int:
        """The cap, at least one particle (a cell that holds none could never be entered)."""
        held = math.floor(self.max_thickness_m * cell_area_m2 / self.particle_volume_m3)
        return max(1, min(INT32_MAX, held))

    def describe(self) -> dict[str, Any]:
        return {"oil_per_particle_m3": self.particle_volume_m3, "max_thickness_m": self.max_thickness_m}


def unreachable_cap(sources: int, fuel: int) -> int:
    """A cap above every particle a run can have: each source's first one and all the fuel."""
    return min(INT32_MAX, sources + fuel + 1)
