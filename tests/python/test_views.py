"""Attribute reads: read-only, zero-copy, column-major views of the simulator's
own storage, based on (and keeping alive) the instance.

That a view which outlives a change of its member's storage never reads
released memory can only be seen under a memory checker: tests/sanitizers/run.sh
runs these tests, and a stress driver of old views, under AddressSanitizer.
"""

import gc
import weakref

import numpy as np
import pytest

ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed")

# The default map of the `small_sim` fixture: 8 lines of 6 fields, all open sea.
WIDTH, HEIGHT = 8, 6

SOURCES = np.array([[1, 6], [2, 3]], dtype=np.int32)
PARTICLES = np.array([[0.5, 3.25, 6.75], [1.5, 0.0, 4.5]])
WIND = np.array([0.5, 0.25])
U_FIELD = np.arange(HEIGHT * WIDTH, dtype=np.float64).reshape(HEIGHT, WIDTH) / 64
V_FIELD = np.full((HEIGHT, WIDTH), -0.125)


def start_drifting(small_sim):
    """A started simulator whose only motion is the wind: with no random walk, no
    current (kc = 0) and no fuel, a step moves every particle by exactly dt * kw * wind."""
    sim = small_sim(_number_of_sources=2, _dt=1.0, _kw=1.0, _kc=0.0, _gamma=0.0, _source_fuel=0)
    sim.reset(5, SOURCES, V_FIELD, U_FIELD, WIND, PARTICLES)
    return sim


@pytest.fixture
def drifting(small_sim):
    return start_drifting(small_sim)


def counts(positions):
    """Particles per cell (x, y) of the map, from positions truncated toward zero."""
    grid = np.zeros((WIDTH, HEIGHT), dtype=np.int32)
    np.add.at(grid, (np.trunc(positions[0]).astype(int), np.trunc(positions[1]).astype(int)), 1)
    return grid


def data_address(array):
    return array.__array_interface__["data"][0]


@pytest.mark.parametrize(
    ("name", "dtype", "shape"),
    [
        ("source_points", np.int32, (2, 2)),
        ("contamination_position", np.float64, (2, 3)),
        ("density", np.int32, (WIDTH, HEIGHT)),
        ("x", np.int32, (HEIGHT, WIDTH)),
        ("y", np.int32, (HEIGHT, WIDTH)),
        ("u", np.float64, (HEIGHT, WIDTH)),
        ("v", np.float64, (HEIGHT, WIDTH)),
        ("wind_speed", np.float64, (2,)),
    ],
)
def test_each_read_is_a_new_read_only_column_major_view(name, dtype, shape, drifting):
    first, second = getattr(drifting, name), getattr(drifting, name)
    assert first is not second
    assert data_address(first) == data_address(second)
    item = np.dtype(dtype).itemsize
    for view in (first, second):
        assert view.dtype == dtype
        assert view.shape == shape
        assert view.strides == ((item, item * shape[0]) if len(shape) == 2 else (item,))
        assert view.base is drifting
        assert not view.flags.owndata
        assert not view.flags.writeable
    with pytest.raises(ValueError, match="read-only"):
        first[...] = 0
    # The flag cannot be switched back on: the instance offers no writeable buffer.
    with pytest.raises(ValueError, match="WRITEABLE"):
        first.flags.writeable = True
    np.testing.assert_array_equal(second, getattr(drifting, name))


DRIFTED = PARTICLES + WIND[:, None]
NEW_SOURCES = np.array([[7, 0], [5, 0]], dtype=np.int32)
NEW_WIND = np.array([-1.0, 2.0])


def reset_with_new_members(sim):
    sim.reset(6, NEW_SOURCES, U_FIELD, V_FIELD, NEW_WIND, PARTICLES)


@pytest.mark.parametrize(
    ("name", "act", "expected"),
    [
        pytest.param("contamination_position", lambda sim: sim.step(), DRIFTED, id="particles-after-step"),
        pytest.param("density", lambda sim: sim.step(), counts(DRIFTED), id="counts-after-step"),
        pytest.param("source_points", reset_with_new_members, NEW_SOURCES, id="sources-after-reset"),
        pytest.param("wind_speed", reset_with_new_members, NEW_WIND, id="wind-after-reset"),
        pytest.param("u", reset_with_new_members, V_FIELD, id="u-after-reset"),
        pytest.param("v", reset_with_new_members, U_FIELD, id="v-after-reset"),
    ],
)
def test_view_shows_changes_made_in_place(name, act, expected, drifting):
    view = getattr(drifting, name)
    before = view.copy()
    act(drifting)
    assert not np.array_equal(before, expected)
    assert data_address(getattr(drifting, name)) == data_address(view)
    np.testing.assert_array_equal(view, expected, strict=True)


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_view_keeps_the_simulator_alive_after_its_last_name_is_gone(name, small_sim):
    sim = start_drifting(small_sim)
    sim.step()
    alive = weakref.ref(sim)
    view = getattr(sim, name)
    shown = view.copy()
    del sim
    gc.collect()
    assert alive() is not None
    np.testing.assert_array_equal(view, shown, strict=True)
    del view
    gc.collect()
    assert alive() is None
