"""The density readout: plain and smoothed levels, and the arrays it hands out.

Counts are set up by resetting with chosen particle positions (a reset counts
them; no step is needed), and the expected levels come from `expected_levels`
of reference_model, a plain re-implementation of the readout and its kernel.
"""

import gc
import math

import numpy as np
import pytest

import pelagrin
from reference_model import KERNEL, KERNEL_SUM, expected_levels


def simulator(grid, cap=5):
    return pelagrin.pelagrin(
        np.asarray(grid, dtype=np.int32), _number_of_sources=0, _max_contamination_value=cap, _random_seed=12
    )


def place(sim, positions):
    """Resets `sim` with particles at `positions`, a list of (x, y)."""
    sim.reset(1, _wind_speed=[0.0, 0.0], _contamination_position=np.array(positions, dtype=float).reshape(-1, 2).T)


def particles_for(counts):
    """Positions that give these counts, spread inside each cell."""
    return [(x + 0.1 + 0.8 * j / n, y + 0.9 - 0.8 * j / n) for (x, y), n in np.ndenumerate(counts) for j in range(n)]


def test_reference_kernel_sum():
    assert KERNEL[2][2] == 1 / (2 * math.pi)
    assert KERNEL_SUM == pytest.approx(0.981814761054374, abs=1e-15)


def mixed_map(width, height):
    grid = np.ones((width, height), dtype=np.int32)
    grid[0, :] = 0
    grid[width // 2, 1 : height - 1 : 2] = 2
    grid[1 : width - 1 : 3, height // 2] = -1
    grid[width - 2, height - 3] = 0
    return grid


@pytest.mark.parametrize("gaussian", [True, False], ids=["gaussian", "plain"])
@pytest.mark.parametrize(
    ("shape", "cap"),
    [((9, 8), 3), ((5, 12), 7), ((12, 5), 4), ((6, 6), 1), ((9, 8), 0), ((8, 9), -2), ((7, 9), 160)],
    ids=["9x8", "5x12", "12x5", "6x6", "cap-0", "negative-cap", "hundreds-per-cell"],
)
def test_readout_matches_reference_exactly(shape, cap, gaussian):
    grid = mixed_map(*shape)
    counts = np.random.default_rng(shape[0] * 100 + shape[1]).integers(0, 2 * abs(cap) + 3, size=shape)
    sim = simulator(grid, cap)
    place(sim, particles_for(counts))
    assert np.array_equal(sim.density, counts)
    with np.errstate(all="ignore"):
        expected = expected_levels(grid, counts, cap, gaussian)
    # Bit for bit: signed zeros, infinities and NaNs included.
    assert np.array_equal(sim.get_normalized_density(gaussian).view(np.uint64), expected.view(np.uint64))


def test_plain_levels_are_counts_over_the_cap():
    sim = simulator(np.ones((4, 3)), cap=5)
    place(sim, [(1.5, 1.5)] * 3 + [(2.2, 0.7)] * 7)
    levels = sim.get_normalized_density(False)
    assert levels[1, 1] == 0.6
    assert levels[2, 0] == 1.4
    assert np.count_nonzero(levels) == 2


@pytest.mark.parametrize("land", [0, 2, -1])
@pytest.mark.parametrize("gaussian", [True, False], ids=["gaussian", "plain"])
def test_cell_that_is_not_visitable_reads_zero_whatever_it_holds(land, gaussian):
    grid = np.ones((9, 9), dtype=np.int32)
    grid[4, 4] = land
    sim = simulator(grid)
    place(sim, [(4.5, 4.5)] * 6 + [(4.2, 3.3)])
    assert sim.density[4, 4] == 6
    assert sim.get_normalized_density(gaussian)[4, 4] == 0.0


def test_uniform_field_reads_count_over_cap_in_the_interior():
    sim = simulator(np.ones((12, 12)), cap=5)
    place(sim, particles_for(np.full((12, 12), 2)))
    levels = sim.get_normalized_density(True)
    # Cells whose 25 neighbours all lie in the band.
    assert levels[4:8, 4:9] == pytest.approx(np.full((4, 5), 0.4), rel=1e-13, abs=0)


@pytest.mark.parametrize("width", [3, 4])
def test_narrow_map_smooths_to_zero(width):
    sim = simulator(np.ones((width, 8)))
    place(sim, particles_for(np.full((width, 8), 3)))
    assert np.array_equal(sim.get_normalized_density(True), np.zeros((width, 8)))
    assert np.all(sim.get_normalized_density(False) == 0.6)


@pytest.mark.parametrize(
    ("cell", "takes_part"),
    [
        ((4, 7), True),
        ((4, 8), False),
        ((6, 4), True),
        ((7, 4), False),
        ((2, 4), True),
        ((1, 4), False),
        ((4, 2), True),
        ((4, 1), False),
    ],
    ids=["row H-2", "row H-1", "column W-3", "column W-2", "column 2", "column 1", "row 2", "row 1"],
)
def test_smoothing_band_is_narrower_at_the_high_x_edge(cell, takes_part):
    # W = H = 9: only this cell holds particles.
    sim = simulator(np.ones((9, 9)))
    place(sim, [(cell[0] + 0.5, cell[1] + 0.5)] * 4)
    levels = sim.get_normalized_density(True)
    assert (levels[cell] > 0) == takes_part
    assert np.any(levels > 0) == takes_part


@pytest.mark.parametrize("shape", [(3, 5), (7, 6)])
def test_map_without_visitable_cells_reads_all_zeros(shape):
    sim = simulator(np.zeros(shape))
    place(sim, [(1.5, 2.5)] * 3)
    for gaussian in (True, False):
        levels = sim.get_normalized_density(gaussian)
        assert levels.shape == shape
        assert not levels.any()


@pytest.mark.parametrize("gaussian", [True, False], ids=["gaussian", "plain"])
def test_readout_before_the_first_reset_is_all_zeros(gaussian):
    sim = simulator(np.ones((7, 5)))
    levels = sim.get_normalized_density(gaussian)
    assert levels.shape == (7, 5)
    assert levels.dtype == np.float64
    assert not levels.any()


@pytest.fixture
def crowded():
    """A simulator whose smoothed and plain readouts differ."""
    sim = simulator(np.ones((8, 7)))
    place(sim, [(3.5, 3.5)] * 4 + [(5.1, 2.9)] * 2)
    assert not np.array_equal(sim.get_normalized_density(True), sim.get_normalized_density(False))
    return sim


def test_gaussian_argument_forms(crowded):
    smoothed = crowded.get_normalized_density(True)
    plain = crowded.get_normalized_density(False)
    assert np.array_equal(crowded.get_normalized_density(), smoothed)
    assert np.array_equal(crowded.get_normalized_density(gaussian=0), plain)
    assert np.array_equal(crowded.get_normalized_density(gaussian=None), plain)


def test_readout_is_a_new_array_that_outlives_the_simulator(crowded):
    levels = crowded.get_normalized_density()
    assert levels.dtype == np.float64
    assert levels.flags.writeable
    assert levels.flags.f_contiguous
    assert levels.base is not None and levels.base is not crowded
    assert not np.shares_memory(levels, crowded.density)
    expected = levels.copy()
    levels[:] = 99.0
    assert np.array_equal(crowded.get_normalized_density(), expected)
    del crowded
    gc.collect()
    assert np.all(levels == 99.0)


def test_density_view_shows_the_counts_after_a_step():
    grid = np.ones((6, 5), dtype=np.int32)
    v = np.zeros((5, 6))
    v[2, 1] = 1.0
    sim = pelagrin.pelagrin(grid, _gamma=0.0, _kw=0.0, _dt=1.0, _number_of_sources=1, _source_fuel=0, _random_seed=3)
    sim.reset(
        3,
        _source_points_pos=np.array([[1], [2]], dtype=np.int32),
        _v=v,
        _u=np.zeros((5, 6)),
        _wind_speed=[0.0, 0.0],
    )
    view = sim.density
    assert view[1, 2] == 1
    sim.step()
    assert view[1, 2] == 0
    assert view[2, 2] == 1
    assert np.array_equal(view, sim.density)
