"""Evaporation against Fingas's published equations and his measured ranges.

The reference values are the equations Environment Canada measured for each
oil, as its ADIOS record holds them (the forms of Fingas 2004, J. Hazard.
Mater. 107, and a + b ln(t + c)), evaluated by hand at the listed time and
temperature and rounded to 0.01 percentage point, which is the tolerance.
The particles step through the budget (in calm air, so nothing disperses), so
the check covers the per-step scheme, the age in minutes and the table.
"""

import numpy as np
import pytest

from pelagrin_spill.oil import OilBudget, oil_named

HOUR = 3600.0

# oil, water temperature (C), hours after release, percent evaporated, the arithmetic.
PUBLISHED = [
    ("EC00512", 5.0, 6, 21.04, "(3.35 + 0.045*5) ln 360"),
    ("EC00512", 25.0, 48, 35.65, "(3.35 + 0.045*25) ln 2880"),
    ("EC02713", 5.0, 24, 21.34, "(2.71 + 0.045*5) ln 1440"),
    ("EC02713", 25.0, 120, 34.06, "(2.71 + 0.045*25) ln 7200"),
    ("EC00567", 5.0, 6, 1.61, "(0.02 + 0.013*5) sqrt 360"),
    ("EC00567", 25.0, 48, 18.51, "(0.02 + 0.013*25) sqrt 2880"),
    ("EC01955", 15.0, 24, 1.71, "(-0.15 + 0.013*15) sqrt 1440"),
    ("EC01955", 25.0, 24, 6.64, "(-0.15 + 0.013*25) sqrt 1440"),
    # Below 11.5 C the equation's slope is negative: the fuel oil does not evaporate.
    ("EC01955", 5.0, 24, 0.00, "(-0.15 + 0.013*5) < 0"),
    ("EC01459", 15.0, 1, 3.37, "-7.6 + 2.48 ln(60 + 23.5)"),
    ("EC01459", 15.0, 24, 10.48, "-7.6 + 2.48 ln(1440 + 23.5)"),
]


def evaporated_percent(key, temperature, hours, dt_s):
    budget = OilBudget(oil_named(key))
    budget.release(np.arange(3), 1000.0)
    for _ in range(round(hours * HOUR / dt_s)):
        budget.step(dt_s, temperature, wind_speed_m_s=0.0, thickness_m=1e-3)
    parts = budget.compartments()
    return 100.0 * parts.evaporated / parts.released


@pytest.mark.parametrize("dt_s", [600.0, HOUR])
@pytest.mark.parametrize(("key", "temperature", "hours", "percent", "arithmetic"), PUBLISHED)
def test_evaporation_follows_the_published_equation(key, temperature, hours, percent, arithmetic, dt_s):
    assert evaporated_percent(key, temperature, hours, dt_s) == pytest.approx(percent, abs=0.01), arithmetic


# Fingas, M., The evaporation of oil spills (Department of Renewable Resources,
# McGill University, Macdonald Campus), introduction:
# "In a few days, light crude oils can be reduced by up to 75% of their initial
# volume and medium crudes up to 40% of their volume. Heavy or residual oils
# will only lose about 5% of their volume in the first few days."
@pytest.mark.parametrize(
    ("keys", "ceiling"),
    [
        (("asmb", "brent", "ekofisk"), 75.0),
        (("ans", "arabian-light"), 40.0),
        (("ifo-180", "ifo-300", "bunker-c"), 5.0),
    ],
)
def test_three_days_at_15_c_stay_within_the_published_losses(keys, ceiling):
    for key in keys:
        assert 0.0 < evaporated_percent(key, 15.0, 72, 3 * HOUR) <= ceiling, key


def test_cold_water_holds_evaporation_until_the_curve_catches_up():
    budget = OilBudget(oil_named("ans"))
    budget.release([7], 1000.0)
    budget.step(6 * HOUR, 25.0, 0.0, 1e-3)
    warm = budget.compartments().evaporated
    # At 5 C the curve lies below what 6 warm hours took: nothing more evaporates.
    budget.step(HOUR, 5.0, 0.0, 1e-3)
    assert budget.compartments().evaporated == warm
    # Back in warm water the particle, 7 hours old, is back on the 25 C curve.
    budget.step(HOUR, 25.0, 0.0, 1e-3)
    assert budget.compartments().evaporated / 10.0 == pytest.approx((2.71 + 0.045 * 25) * np.log(480), abs=1e-9)
