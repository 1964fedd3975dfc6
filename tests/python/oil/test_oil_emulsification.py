"""Water uptake against the records' emulsion tests and the published law's time scale.

Mackay et al. (1980, Environment Canada report EE-8): dY/dt = K_A (1 + U)^2
(1 - Y / Y_max) with K_A = 2.0e-6 s^-1, so the water fraction rises towards
Y_max with the e-folding time Y_max / (K_A (1 + U)^2). The largest water
contents and the onsets are the records' emulsion tests: Alaska North Slope
[2015] (EC02713) holds 0 to 1 % water fresh and at 12.4 and 24.6 %
evaporated, and 23 % (mesostable) at 36.8 %; IFO 180 (EC01955) 42 to 50 %
(entrained) fresh; Alberta Sweet Mixed Blend #5 (EC00512) 86 to 93 % from fresh.
"""

import numpy as np
import pytest

from pelagrin_spill.oil import OilBudget, oil_named
from pelagrin_spill.oil.emulsification import emulsion_viscosity, emulsion_volume, water_fraction_step


@pytest.mark.parametrize(("key", "measured_max"), [("EC02713", 0.23), ("EC01955", 0.50), ("EC00512", 0.93)])
@pytest.mark.parametrize("dt_s", [60.0, 3600.0, 86400.0])
def test_water_content_rises_to_the_records_maximum_and_never_past_it(key, measured_max, dt_s):
    oil = oil_named(key)
    y = np.zeros(3)
    wind = np.array([5.0, 10.0, 20.0])
    for _ in range(int(5 * 86400 / dt_s)):
        new = water_fraction_step(y, oil.max_water_fraction, wind, dt_s)
        assert np.all(new >= y) and np.all(new <= measured_max)
        y = new
    assert y == pytest.approx(measured_max, abs=1e-4)


# e-folding time Y_max / (K_A (1 + U)^2) for Y_max = 0.93: 3843 s at 10 m/s, 12917 s at 5 m/s;
# after it the water fraction is Y_max (1 - 1/e).
@pytest.mark.parametrize(("wind", "e_folding_s"), [(10.0, 0.93 / (2e-6 * 121)), (5.0, 0.93 / (2e-6 * 36))])
def test_time_scale_of_the_uptake_follows_the_square_of_the_wind(wind, e_folding_s):
    budget = OilBudget(oil_named("EC00512"))
    budget.release([1], 1.0)
    for _ in range(10):
        budget.step(e_folding_s / 10, 15.0, wind, 1e-3)
    assert budget.water_fraction[0] == pytest.approx(0.93 * (1 - np.exp(-1)), rel=1e-9)


def test_fresh_ans_takes_up_no_water_until_a_third_of_it_has_evaporated():
    ans = oil_named("ans")
    shares = np.array([0.0, 0.124, 0.246, 0.368, 0.40])
    y = water_fraction_step(np.zeros(5), ans.max_water_fraction, 10.0, 6 * 3600.0, shares, ans.emulsion_onset)
    assert y[:3].tolist() == [0.0, 0.0, 0.0] and np.all(y[3:] > 0.2)
    # In a run: 72 hours at 5 m/s and 15 C take ANS to about 29 % evaporated, short of the onset.
    budget = OilBudget(ans)
    budget.release([1], 1.0)
    for _ in range(72):
        budget.step(3600.0, 15.0, 5.0, 1e-3)
    assert budget.evaporated_share[0] < 0.368 and budget.water_fraction[0] == 0.0


@pytest.mark.parametrize("wind", [0.0, 2.0, 3.3])
def test_no_water_below_the_wind_whose_crests_break(wind):
    for key in ("EC00512", "EC01955"):
        assert water_fraction_step(np.zeros(1), oil_named(key).max_water_fraction, wind, 86400.0)[0] == 0.0


@pytest.mark.parametrize("key", ["gasoline", "diesel"])
def test_light_products_take_up_no_water(key):
    assert water_fraction_step(np.zeros(3), oil_named(key).max_water_fraction, 15.0, 86400.0).tolist() == [0, 0, 0]


def test_emulsion_grows_volume_and_viscosity():
    # 80 % water: five times the oil's volume; the viscosity rises with the water content.
    assert emulsion_volume(900.0, 900.0, 0.8) == pytest.approx(5.0)
    viscosity = emulsion_viscosity(100.0, np.array([0.0, 0.2, 0.42, 0.62, 0.8]))
    assert viscosity[0] == 100.0 and np.all(np.diff(viscosity) > 0)
