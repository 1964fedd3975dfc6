"""The oil thickening as it evaporates, mu = mu0 exp(C4 F) (Mackay et al. 1980), worked by hand,
and its reach: the budget's emulsion and the dispersion it slows."""

import dataclasses

import numpy as np
import pytest

from pelagrin_spill.oil import OilBudget, oil_named, read_oil_file
from pelagrin_spill.oil.table import COLUMNS
from pelagrin_spill.oil.viscosity import evaporated_oil_viscosity


@pytest.mark.parametrize(
    ("fresh", "share", "c4", "expected"),
    [
        (10.0, 0.0, 10.0, 10.0),
        (10.0, 0.2, 10.0, 73.891),  # 10 e^2
        (2.0, 0.3, 1.0, 2.6997),  # diesel: 2 e^0.3
        (15.8, 0.25, 10.0, 192.48),  # a light crude a quarter gone: 15.8 e^2.5
        (1580.0, 0.1, 10.0, 4294.9),  # a heavy crude: 1580 e
        (100.0, 0.5, 0.0, 100.0),  # C4 = 0 keeps the fresh oil's viscosity
    ],
)
def test_viscosity_follows_the_published_equation(fresh, share, c4, expected):
    assert evaporated_oil_viscosity(fresh, share, c4) == pytest.approx(expected, rel=1e-4)


def test_the_budget_thickens_the_oil_by_evaporation_before_water():
    # ANS [2015] with C4 = 10: 30 % evaporated and 50 % water gives its measured
    # 10.0 mPa s at 15 C times e^3 (Mackay) times e^(1.25 / 0.675) (Mooney) = 200.855 x 6.3722 = 1279.9 mPa s.
    budget = OilBudget(dataclasses.replace(oil_named("ans"), viscosity_evaporation_constant=10.0))
    budget.release([1, 2], 10.0)
    budget.evaporated_share = np.array([0.0, 0.3])
    budget.water_fraction = np.array([0.0, 0.5])
    assert budget.emulsion_viscosity_mpa_s(15.0) == pytest.approx([10.0, 1279.9], rel=2e-3)


# The records' measured dynamic viscosities of the fresh oil (mPa s), at 15, 5 and 0 C where measured.
MEASURED = [
    ("EC00519", {15.0: 50.0, 5.0: 84.0, 0.0: 171.0}),
    ("EC00643", {15.0: 580.0, 5.0: 1270.0, 0.0: 2950.0}),
    ("EC02713", {15.0: 10.0, 0.0: 17.9}),
    ("EC01955", {15.0: 19200.0, 0.0: 124000.0}),
]


@pytest.mark.parametrize(("key", "measured"), MEASURED)
def test_viscosity_at_the_seas_temperature_meets_the_records_measurements(key, measured):
    oil = oil_named(key)
    for temperature, viscosity in measured.items():
        # Within 2 %: the record's kinematic viscosities come from the dynamic ones at each temperature's density.
        assert oil.viscosity_at(temperature) == pytest.approx(viscosity, rel=0.02), temperature
    # Between 5 and 15 C the oil thins steadily: the ASTM D341 chart's segment, not a jump.
    between = oil.viscosity_at(np.linspace(0.0, 15.0, 16))
    assert np.all(np.diff(between) < 0)


# Weathered samples of ANS [2015]: viscosity at 15 C after 12.4, 24.6 and 36.8 % evaporated (mPa s).
@pytest.mark.parametrize(("share", "measured"), [(0.124, 37.0), (0.246, 171.0), (0.368, 1400.0)])
def test_evaporated_ans_thickens_as_its_weathered_samples_did(share, measured):
    ans = oil_named("ans")
    budget = OilBudget(ans)
    budget.release([1], 1.0)
    budget.evaporated_share = np.array([share])
    # One C4 for three samples spanning a factor of 140: each within a third of its measurement.
    assert budget.emulsion_viscosity_mpa_s(15.0)[0] == pytest.approx(measured, rel=0.33)
    assert ans.sources.viscosity_evaporation.startswith("adios:")


def test_a_user_file_may_give_c4_or_leave_it_out(tmp_path):
    row = "my-oil,My crude,light crude,850,assay,12,assay,ln,2.5,0.045,lab,0.6,lab"
    without, with_c4 = tmp_path / "a.csv", tmp_path / "b.csv"
    without.write_text(",".join(COLUMNS) + f"\n{row}\n")
    with_c4.write_text(",".join(COLUMNS) + f",viscosity_evaporation_constant\n{row},7.5\n")
    assert read_oil_file(without)["my-oil"].viscosity_evaporation_constant == 0.0
    assert read_oil_file(with_c4)["my-oil"].viscosity_evaporation_constant == 7.5


def test_evaporation_thickening_slows_dispersion():
    # Two days of ANS at 10 m/s, 1 mm thick: oil that thickens as it evaporates disperses less.
    def dispersed(oil):
        budget = OilBudget(oil)
        budget.release([0], 1000.0)
        for _ in range(48):
            budget.step(3600.0, 10.0, 10.0, 1e-3)
        return budget.compartments().dispersed

    ans = oil_named("ans")
    assert dispersed(ans) < dispersed(dataclasses.replace(ans, viscosity_evaporation_constant=0.0))
