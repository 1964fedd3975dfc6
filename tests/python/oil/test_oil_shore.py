"""The shore: stranded oil floats off with a half-life, and comes back to the water as it stranded."""

import numpy as np
import pytest

from pelagrin_spill.oil import OilBudget, oil_named
from pelagrin_spill.oil.shore import Shore

LANDED = 40_000


def _shore(half_life_s, seed=3):
    shore = Shore((4, 3), half_life_s, seed)
    cells = np.array([np.arange(LANDED) % 4, np.arange(LANDED) % 3])
    shore.land(np.arange(LANDED, dtype=np.int64), cells + 0.5, cells)
    return shore


@pytest.mark.parametrize(
    ("half_life_h", "step_h", "hours", "left"),
    [
        (1.0, 0.5, 1.0, 0.5),  # one half-life in two steps
        (1.0, 0.25, 3.0, 0.125),  # three half-lives in small steps
        (6.0, 6.0, 12.0, 0.25),  # a longer half-life in steps as long as it
    ],
)
def test_the_share_left_on_the_shore_halves_every_half_life_whatever_the_step(half_life_h, step_h, hours, left):
    shore = _shore(half_life_h * 3600.0)
    floated = sum(shore.float_off(step_h * 3600.0).ids.size for _ in range(round(hours / step_h)))
    # Binomial: a standard deviation of sqrt(p (1 - p) / n) < 0.0025 of the share for these draws.
    assert shore.ids.size / LANDED == pytest.approx(left, abs=0.01)
    assert floated + shore.ids.size == LANDED and shore.floated_off == floated
    assert shore.per_cell.sum() == shore.ids.size


def test_no_half_life_keeps_the_shore_and_a_seed_repeats_the_draws():
    kept = _shore(None)
    assert kept.float_off(86400.0).ids.size == 0 and kept.ids.size == LANDED
    first, again, other = (_shore(3600.0, seed).float_off(1800.0).ids for seed in (3, 3, 4))
    np.testing.assert_array_equal(first, again)
    assert not np.array_equal(first, other)


def test_oil_that_floats_off_comes_back_as_it_stranded_and_the_mass_is_kept():
    budget = OilBudget(oil_named("ans"))
    budget.release([1, 2, 3, 4], [10.0, 20.0, 30.0, 40.0])
    budget.step(3600.0, 5.0, 8.0, 1e-3)
    state = {name: getattr(budget, name).copy() for name in ("oil_mass_kg", "evaporated_share", "water_fraction")}
    budget.strand([2, 4])
    on_shore = budget.compartments()
    assert on_shore.beached == pytest.approx(state["oil_mass_kg"][[1, 3]].sum(), rel=1e-15)
    back = budget.refloat([4], [9])
    parts = budget.compartments()
    assert budget.ids.tolist() == [1, 3, 9]
    for name, values in state.items():
        assert getattr(budget, name)[-1] == values[3], name
    assert back.tolist() == [state["oil_mass_kg"][3]]
    assert (parts.stranded, parts.refloated) == (on_shore.stranded, state["oil_mass_kg"][3])
    assert parts.beached == pytest.approx(state["oil_mass_kg"][1], rel=1e-15)
    assert parts.accounted == pytest.approx(parts.released, rel=1e-12)
    with pytest.raises(KeyError):
        budget.refloat([4], [10])  # afloat again already
    with pytest.raises(ValueError, match="never repeat"):
        budget.refloat([2], [9])  # an id issued before
