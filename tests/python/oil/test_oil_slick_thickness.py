"""Dispersion set by the slick's own thickness: Fay's spreading, whatever the cell size, and the shares it gives.

Published figures: Fay's gravity-viscous area A = pi k2^2 (Delta g V^2 t^1.5 / nu_w^0.5)^(1/3), k2 = 1.45,
nu_w = 1e-6 m^2/s (Fay 1971), worked by hand for 100 m^3 of Alaska North Slope [2015] (864 kg/m^3 at
15 C: Delta = 0.1572); Fingas (2011, Oil Spill Science and Technology, ch. 9 and 10): for most oils the
processes other than evaporation rarely take more than about 5 % in the first two days. The peer model
OpenOil (1.14.13), on the same record (Diesel [2002], 1,000 m^3 at once, 10 m/s, 15 C), disperses 41 % in 6 h.
"""

from types import SimpleNamespace

import numpy as np
import pytest

from pelagrin_spill.oil import oil_named
from pelagrin_spill.oil.spreading import fay_area, slick_thickness
from pelagrin_spill.oil.in_run import OilInRun
from pelagrin_spill.oil.spilled import OilRelease

HOUR = 3600.0
PARTICLES = 50


def test_fay_area_of_100_m3_of_ans_worked_by_hand():
    # 1 h: (0.1572 * 9.81 * 1e4 * 216000 / 1e-3)^(1/3) = 14,930 m^2 x pi 1.45^2 = 0.0986 km^2; 48 h: x 48^0.5.
    ans = oil_named("ans")
    area = fay_area(100.0, ans.density_kg_m3, np.array([1.0, 48.0]) * HOUR)
    assert area / 1e6 == pytest.approx([0.0986, 0.0986 * 48**0.5], rel=2e-3)
    # The slick thins as it spreads, until the oil's terminal thickness: 0.01 mm below 1 cSt, 0.1 mm from 100.
    assert slick_thickness(100.0, 800.0, 1e9, 0.5) == 1e-5 and slick_thickness(100.0, 950.0, 1e9, 500.0) == 1e-4


class Wind:
    def __init__(self, speed):
        self.speed = speed

    def at(self, step, x, y):
        return self.speed


def budget_after(key, volume_m3, wind, hours, cell_m2=250.0**2, dt_s=600.0):
    """A spill's budget shares (evaporated, dispersed) after ``hours``, its particles spread over a 10 x 10 grid."""
    oil = OilInRun(OilRelease(oil_named(key), volume_m3, 15.0), PARTICLES, cell_m2, dt_s, Wind(wind))
    ids = np.arange(PARTICLES)
    sim = SimpleNamespace(particle_ids=ids, contamination_position=np.array([ids % 10, ids // 10 % 10]) + 0.5)
    oil.start(sim)
    for step in range(1, round(hours * HOUR / dt_s) + 1):
        oil.weather(sim, step, (10, 10))
    now = oil.history[-1]
    return 100.0 * now.evaporated / now.released, 100.0 * now.dispersed / now.released


def test_the_budget_does_not_depend_on_the_cell_size():
    budgets = [budget_after("ans", 100.0, 10.0, 12, cell_m2=side**2) for side in (100.0, 500.0, 2000.0)]
    assert budgets[0] == budgets[1] == budgets[2] and budgets[0][1] > 0


def test_diesel_at_10_m_s_disperses_a_share_of_the_peers_size_not_nearly_all():
    # Thinner slicks lose more (Delvigne and Sweeney's rate goes as 1 / thickness): 1,000 m^3 keeps about
    # 0.7 mm for 6 h; the peer's rate is that of a slick 1 / density metres (1.2 mm) thick whatever its size;
    # 94 % was the old 0.1 mm floor's.
    evaporated, dispersed = budget_after("diesel", 1000.0, 10.0, 6)
    assert 20.0 < dispersed < 50.0 and evaporated < 5.0


@pytest.mark.parametrize("key", ["ifo-180", "ifo-300", "bunker-c", "maya", "brent"])
def test_fuel_oils_and_emulsifying_crudes_lose_at_most_5_percent_to_the_water_in_two_days(key):
    assert budget_after(key, 1000.0, 7.0, 48, dt_s=HOUR)[1] <= 5.0
