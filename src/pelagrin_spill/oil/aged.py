"""Oil that was already on the water for a while when it was seen: its weathering up to that age.

Oil seen ten hours after it was spilled starts a run as ten-hour-old oil:
its evaporated share, water content and so its viscosity are what the
weathering of :class:`~pelagrin_spill.oil.OilBudget` gives it after those ten
hours, at the run's sea temperature and wind, in the run's steps, as a slick
of the volume seen spreads (:mod:`pelagrin_spill.oil.spreading`).
The oil seen is what is left afloat; what evaporated or dispersed before the
sighting is not known and not counted in the budget.
"""

from __future__ import annotations

import math

import numpy as np

from pelagrin_spill.oil.budget import OilBudget
from pelagrin_spill.oil.spreading import slick_thickness
from pelagrin_spill.oil.table import Oil


def weathered_state(oil: Oil, age_s: float, step_s: float, sea_temperature_c: float, wind_speed_m_s: float,
                    volume_m3: float) -> tuple[float, float, np.ndarray]:
    """The evaporated share, the water fraction and the pseudo-components left (none for an oil that follows
    an equation) of ``oil`` at ``age_s`` seconds, in a slick of ``volume_m3`` (the volume seen) spreading from
    its spill."""
    patch = OilBudget(oil)
    patch.release([0], 1.0)
    fresh_cst = float(oil.viscosity_at(sea_temperature_c)) / oil.density_kg_m3 * 1000.0
    steps = math.ceil(round(age_s / step_s, 9)) if age_s > 0 else 0
    for index in range(steps):
        dt_s = min(step_s, age_s - index * step_s)
        thickness = slick_thickness(volume_m3, oil.density_kg_m3, index * step_s + dt_s / 2.0, fresh_cst)
        patch.step(dt_s, sea_temperature_c, wind_speed_m_s, thickness)
    return float(patch.evaporated_share[0]), float(patch.water_fraction[0]), patch.components_left[0].copy()


def age_newest(budget: OilBudget, count: int, age_s: float, evaporated_share: float, water_fraction: float,
               components_left: np.ndarray | None = None) -> None:
    """Gives the ``count`` particles released last the weathering of oil ``age_s`` seconds old."""
    if count == 0:
        return
    budget.evaporated_share[-count:] = evaporated_share
    budget.water_fraction[-count:] = water_fraction
    budget.age_s[-count:] = age_s
    if components_left is not None and components_left.size:
        budget.components_left[-count:] = components_left
