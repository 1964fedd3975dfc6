"""The budget: mass conserved in every step, particles kept by id."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pelagrin_spill.oil import OilBudget, builtin_oils, oil_named

OIL_KEYS = sorted(builtin_oils())


@settings(max_examples=60, deadline=None)
@given(
    key=st.sampled_from(OIL_KEYS),
    seed=st.integers(0, 2**32 - 1),
    steps=st.integers(1, 60),
)
def test_mass_is_conserved_to_rounding_over_many_steps(key, seed, steps):
    rng = np.random.default_rng(seed)
    budget = OilBudget(oil_named(key))
    next_id = int(rng.integers(0, 2**40))
    for _ in range(steps):
        count = int(rng.integers(0, 20))
        ids = next_id + np.cumsum(rng.integers(1, 5, count))
        budget.release(ids, rng.uniform(0.0, 1e4, count))
        next_id = int(ids[-1]) if count else next_id
        afloat = budget.ids.size
        budget.step(
            float(rng.choice([1.0, 60.0, 900.0, 3600.0, 86400.0])),
            rng.uniform(-2.0, 32.0, afloat),
            rng.uniform(0.0, 30.0, afloat),
            rng.uniform(1e-6, 1e-2, afloat),
        )
        gone = rng.permutation(budget.ids)[: int(rng.integers(0, 3))]
        budget.strand(gone[:1])
        budget.leave_map(gone[1:])
        parts = budget.compartments()
        assert parts.accounted == pytest.approx(parts.released, rel=1e-12, abs=1e-9)
        assert np.all(budget.oil_mass_kg >= 0.0)
        assert min(parts.evaporated, parts.dispersed, parts.stranded, parts.off_map) >= 0.0
        assert np.all(np.diff(budget.ids) > 0)


def test_stranding_and_leaving_move_exactly_those_particles_oil():
    budget = OilBudget(oil_named("ans"))
    budget.release([3, 5, 9, 12], [1.0, 2.0, 4.0, 8.0])
    budget.strand([9])
    budget.leave_map([3, 12])
    parts = budget.compartments()
    assert (parts.stranded, parts.off_map, parts.afloat, parts.released) == (4.0, 9.0, 2.0, 15.0)
    assert budget.ids.tolist() == [5]


@pytest.mark.parametrize(
    ("first", "second", "message"),
    [
        ([1, 2, 3], [3, 4], "never repeat"),
        ([1, 2, 3], [2], "never repeat"),
        ([1, 3, 2], [], "must increase"),
    ],
)
def test_ids_must_increase_and_never_come_back(first, second, message):
    budget = OilBudget(oil_named("diesel"))
    with pytest.raises(ValueError, match=message):
        budget.release(first, 1.0)
        budget.release(second, 1.0)


def test_unknown_ids_and_misshapen_inputs_are_refused():
    budget = OilBudget(oil_named("diesel"))
    with pytest.raises(KeyError, match=r"no particle afloat with id\(s\) \[4\]"):
        budget.strand([4])
    budget.release([1, 2], 1.0)
    with pytest.raises(KeyError, match=r"\[7\]"):
        budget.leave_map([2, 7])
    with pytest.raises(ValueError, match="wind_speed_m_s has shape \\(3,\\)"):
        budget.step(60.0, 15.0, [1.0, 2.0, 3.0], 1e-3)
    with pytest.raises(ValueError, match="finite and not negative"):
        budget.release([3], -1.0)


def test_particles_weathered_together_get_what_each_gets_alone_bit_for_bit():
    # Three releases of alike particles, then one particle in a wind of its own: runs of neighbours share the
    # weathering's work, and every particle must still come out as if it were weathered by itself.
    oil = oil_named("ans")
    together = OilBudget(oil)
    winds = np.array([8.0] * 5 + [12.0] * 3 + [8.0] * 4 + [3.0])
    thickness = np.array([2e-4] * 8 + [5e-5] * 5)
    together.release(np.arange(8), 10.0)
    together.step(1800.0, 12.0, winds[:8], thickness[:8])
    together.release(np.arange(8, 13), 10.0)
    for _ in range(30):
        together.step(1800.0, 12.0, winds, thickness)
    for index in range(13):
        alone = OilBudget(oil)
        alone.release([index], 10.0)
        if index < 8:
            alone.step(1800.0, 12.0, winds[index], thickness[index])
        for _ in range(30):
            alone.step(1800.0, 12.0, winds[index], thickness[index])
        for name in ("oil_mass_kg", "evaporated_share", "water_fraction", "age_s"):
            assert getattr(alone, name)[0] == getattr(together, name)[index], (index, name)
