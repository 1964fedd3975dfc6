"""The oil follows each particle by its id, whatever order the simulator lists its particles in."""

from types import SimpleNamespace

import numpy as np
import pytest

from pelagrin_spill.oil import oil_named
from pelagrin_spill.oil.in_run import OilInRun
from pelagrin_spill.oil.spilled import OilRelease

SHAPE = (4, 3)
CELL_M2 = 1e6


def _sim(ids, cells):
    """A simulator's view: ids and positions at the centres of the cells (x, y)."""
    return SimpleNamespace(particle_ids=np.array(ids, dtype=np.int64),
                           contamination_position=np.array(cells, dtype=np.float64).T + 0.5)


class Calm:
    def at(self, step, x, y):
        return 0.0


@pytest.mark.parametrize("listed", [[0, 1, 2, 3], [2, 0, 3, 1]], ids=["in-id-order", "shuffled"])
def test_each_particle_keeps_its_oil_in_its_own_cell(listed):
    # 4 particles share 4 t of diesel; particle 0 is older than the others by a step, so it carries less oil.
    where = {0: (0, 0), 1: (3, 2), 2: (3, 2), 3: (1, 1)}
    diesel = oil_named("diesel")
    oil = OilInRun(OilRelease(diesel, 4000.0 / diesel.density_kg_m3, 15.0), 4, CELL_M2, 3600.0, Calm())
    oil.start(_sim([0], [where[0]]))
    oil.weather(_sim(listed, [where[i] for i in listed]), 1, SHAPE)
    grams = oil.grids(_sim(listed, [where[i] for i in listed]), SHAPE)["oil_mass_per_area"] * CELL_M2
    # The diesel record's equation at 15 C after an hour: (0.02 + 0.013*15) sqrt 60 = 1.6654 % gone.
    older = 1e6 * (1.0 - 0.016654)
    expected = np.zeros(SHAPE)
    expected[0, 0], expected[3, 2], expected[1, 1] = older, 2e6, 1e6
    np.testing.assert_allclose(grams, expected, rtol=1e-5)


class Windy:
    def at(self, step, x, y):
        return 12.0  # breaking waves, so the patch's thickness sets the dispersion


def test_a_map_far_larger_than_the_slick_weathers_its_oil_to_the_same_bits():
    # The same particles in the same cells of a 4 x 3 map and of a 400 x 300 one: the thickness over their cells
    # is summed over the whole grid on the first and over the occupied cells on the second.
    where = {0: (0, 0), 1: (3, 2), 2: (3, 2), 3: (1, 1), 4: (3, 2)}
    listed = [0, 1, 2, 3, 4]
    budgets = []
    for shape in (SHAPE, (400, 300)):
        oil = OilInRun(OilRelease(oil_named("ans"), 5.0, 10.0), 5, CELL_M2, 1800.0, Windy())
        oil.start(_sim(listed, [where[i] for i in listed]))
        for step in range(1, 4):
            oil.weather(_sim(listed, [where[i] for i in listed]), step, shape)
        budgets.append(oil.budget)
    small, large = budgets
    assert small.compartments().dispersed > 0
    for name in ("oil_mass_kg", "evaporated_share", "water_fraction"):
        np.testing.assert_array_equal(getattr(small, name), getattr(large, name))
    assert small.compartments() == large.compartments()
