"""Evaporation by Fingas's empirical, oil-specific equations.

Fingas found that oil evaporation is not limited by the air boundary layer, so
neither wind nor slick area enters: the percentage of the oil's mass evaporated
after t minutes at T degrees C is

    %Ev = (a + b T) ln t        (most crude oils and heavy products)
    %Ev = (a + b T) sqrt t      (products with few components, like diesel)
    %Ev = a + b ln(t + c)       (a few crudes Environment Canada measured
                                 that way, at 15 C, with no temperature term)

with a and b measured for each oil and tabulated in Fingas (2011, ch. 9).
(Fingas 2004, eq. 2, estimates a and b for an oil never measured from the
share of it distilled at 180 C: (0.165 %D + 0.045 (T - 15)) ln t.) The equations hold
for the oil of one spill evaporating from the moment it is released, so a
particle's evaporated share follows them by the particle's own age.

References: Fingas, M.F. (2004), Modeling evaporation using models that are not
boundary-layer regulated, J. Hazard. Mater. 107, 27-36; Fingas, M. (2011),
Evaporation modeling, in Oil Spill Science and Technology, ch. 9.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray

from pelagrin_spill.oil.table import EvaporationLaw, Oil

SECONDS_PER_MINUTE = 60.0


def fingas_percent(
    law: EvaporationLaw, a: float, b: float, minutes: ArrayLike, temperature_c: ArrayLike, c: float = 0.0
) -> NDArray[np.float64]:
    """Percent of the oil's mass evaporated after ``minutes`` at ``temperature_c``.

    Fingas (2011, ch. 9, the table of equations by oil): (a + b T) ln t or
    (a + b T) sqrt t, t in minutes, T in degrees C. The equations are fits to pan experiments and go below zero
    where they leave their range (ln t < 0 in the first minute; a + b T < 0 for
    a heavy oil in cold water), and past 100 % for gasoline after some hours:
    the result is held within 0 to 100 %, evaporation never running backwards.
    """
    t = np.asarray(minutes, dtype=np.float64)
    if law == "ln_c":
        shape = a + b * np.log(np.maximum(t, 0.0) + c)
        return np.asarray(np.clip(shape + 0.0 * np.asarray(temperature_c), 0.0, 100.0), dtype=np.float64)
    slope = np.maximum(a + b * np.asarray(temperature_c, dtype=np.float64), 0.0)
    if law == "ln":
        shape = np.log(np.maximum(t, 1.0))
    else:
        shape = np.sqrt(np.maximum(t, 0.0))
    return np.asarray(np.clip(slope * shape, 0.0, 100.0), dtype=np.float64)


def evaporated_fraction(oil: Oil, age_s: ArrayLike, temperature_c: ArrayLike) -> NDArray[np.float64]:
    """Fraction (0 to 1) of ``oil``'s mass evaporated at age ``age_s`` (seconds) in water at ``temperature_c``."""
    minutes = np.asarray(age_s, dtype=np.float64) / SECONDS_PER_MINUTE
    percent = fingas_percent(
        oil.evaporation_law, oil.evaporation_a, oil.evaporation_b, minutes, temperature_c, oil.evaporation_c
    )
    return percent / 100.0


def evaporation_step(
    oil: Oil, fraction: ArrayLike, age_s: ArrayLike, dt_s: float, temperature_c: ArrayLike
) -> NDArray[np.float64]:
    """Evaporated fraction after a step of ``dt_s`` seconds for particles of age ``age_s``.

    ``fraction`` is each particle's evaporated share so far (of the mass it
    was released with, all processes but evaporation removing oil of the same
    composition). The share moves to the equation's value at the step's end,
    ``age_s + dt_s``, and never back: at a constant temperature it lies on the
    published curve after every step, whatever the step; when the water cools
    the oil stops evaporating until the curve catches up with what is gone.
    """
    target = evaporated_fraction(oil, np.asarray(age_s, dtype=np.float64) + dt_s, temperature_c)
    return np.maximum(np.asarray(fraction, dtype=np.float64), target)
