"""Scenario reset: reproducible draws, argument checks and refused resets.

Expected scenarios come from a small pure-Python model of the generator, the
two draws and the scenario rules, so the tests do not lean on the simulator's
own output.
"""

import numpy as np
import pytest

import pelagrin
from reference_model import MersenneTwister

PI = 3.141592653589793
ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed")


# --- Reference model -------------------------------------------------------


def visitable_cells(cells):
    """Open-water cells of a map input, ordered by y (map row), then x."""
    cols, rows = cells.shape
    return [(x, y) for y in range(rows) for x in range(cols) if cells[x, y] == 1]


def reference_vortex(stream, rows, cols):
    offset_x = stream.draw_int(0, rows - 1)
    offset_y = stream.draw_int(0, cols - 1)
    a1, a2, a3, a4 = (PI / stream.draw_real(3.0, 100.0) for _ in range(4))
    row, column = np.mgrid[0:rows, 0:cols]
    dx = (column - offset_x).astype(np.float64)
    dy = (row - offset_y).astype(np.float64)
    return np.sin(a1 * dx) * np.cos(a2 * dy), -np.cos(a3 * dx) * np.sin(a4 * dy)


def reference_triangular(stream, rows, cols, sources):
    u = np.zeros((rows, cols))
    v = np.zeros((rows, cols))
    if sources.shape[1] == 0:
        return u, v
    sx, sy = float(sources[0, 0]), float(sources[1, 0])
    for i in range(1, rows - 1):
        for j in range(1, cols - 1):
            dx, dy = j - sx, i - sy
            if dx == 0 and dy == 0:
                u[i, j] = float(stream.draw_int(-1, 1))
                v[i, j] = float(stream.draw_int(-1, 1))
            elif abs(dx) > abs(dy):
                v[i, j] = dx / abs(dx) ** 1.2
            else:
                u[i, j] = dy / abs(dy) ** 1.2
    return u, v


def reference_reset(stream, cells, number_of_sources, *, triangular=False, sources=None, wind=None):
    """The scenario that a reset without currents or particles builds."""
    cols, rows = cells.shape
    if sources is None:
        cells_list = visitable_cells(cells)
        picks = [cells_list[stream.draw_int(0, len(cells_list) - 1)] for _ in range(number_of_sources)]
        sources = np.array(picks, dtype=np.int32).reshape(-1, 2).T
    if wind is None:
        wind = [stream.draw_real(-1.0, 1.0), stream.draw_real(-1.0, 1.0)]
    if triangular:
        u, v = reference_triangular(stream, rows, cols, sources)
    else:
        u, v = reference_vortex(stream, rows, cols)
    density = np.zeros((cols, rows), dtype=np.int32)
    np.add.at(density, (sources[0], sources[1]), 1)
    return {
        "source_points": sources,
        "wind_speed": np.array(wind, dtype=np.float64),
        "contamination_position": sources.astype(np.float64),
        "density": density,
        "u": u,
        "v": v,
    }


def assert_scenario(sim, expected):
    for name in ("source_points", "wind_speed", "contamination_position", "density"):
        np.testing.assert_array_equal(getattr(sim, name), expected[name], err_msg=name, strict=True)
    for name in ("u", "v"):
        np.testing.assert_allclose(getattr(sim, name), expected[name], rtol=0, atol=1e-12, err_msg=name, strict=True)


# --- Maps and helpers -------------------------------------------------------


def harbour():
    """20 map rows by 30 columns, with a pier of land and one cell of value 2."""
    cells = np.ones((30, 20), dtype=np.int32)
    cells[10:15, 4:9] = 0
    cells[4, 6] = 2
    return cells


def open_sea(cols=30, rows=20):
    return np.ones((cols, rows), dtype=np.int32)


def two_coves():
    """Only two open cells, so several sources must share one."""
    cells = np.zeros((6, 5), dtype=np.int32)
    cells[2, 3] = 1
    cells[4, 1] = 1
    return cells


def single_row():
    cells = np.ones((8, 1), dtype=np.int32)
    cells[3, 0] = 0
    return cells


def single_column():
    return np.ones((1, 6), dtype=np.int32)


def simulator(cells, sources=3, seed=11, triangular=False, **parameters):
    return pelagrin.pelagrin(
        cells, _number_of_sources=sources, _random_seed=seed, _triangular=triangular, **parameters
    )


def snapshot(sim):
    return {name: getattr(sim, name).copy() for name in ATTRIBUTES}


def assert_same(actual, expected):
    for name in ATTRIBUTES:
        np.testing.assert_array_equal(actual[name], expected[name], err_msg=name, strict=True)


def points(*columns, dtype=np.float64):
    """A 2 x N point list from (x, y) pairs."""
    return np.array(columns, dtype=dtype).reshape(-1, 2).T


# --- Drawn scenarios --------------------------------------------------------


def test_fresh_reset_builds_a_consistent_scenario():
    cells = two_coves()
    sim = simulator(cells, sources=5, seed=4)
    sim.reset()

    sources = sim.source_points
    assert sources.dtype == np.int32 and sources.shape == (2, 5)
    assert all(cells[x, y] == 1 for x, y in sources.T)
    assert sim.wind_speed.shape == (2,)
    assert np.all((sim.wind_speed >= -1.0) & (sim.wind_speed < 1.0))
    np.testing.assert_array_equal(sim.contamination_position, sources.astype(np.float64), strict=True)
    # Five sources on two cells: the counts add up, at least one cell holds two.
    expected_density = np.zeros((6, 5), dtype=np.int32)
    for x, y in sources.T:
        expected_density[x, y] += 1
    np.testing.assert_array_equal(sim.density, expected_density, strict=True)
    assert expected_density.max() >= 2
    assert sim.u.shape == sim.v.shape == (5, 6)
    assert np.all(np.abs(sim.u) <= 1.0) and np.all(np.abs(sim.v) <= 1.0)


@pytest.mark.parametrize(
    ("make_cells", "sources", "seed", "triangular"),
    [
        pytest.param(harbour, 3, 11, False, id="harbour-vortex"),
        pytest.param(harbour, 2, 12, True, id="harbour-triangular"),
        pytest.param(two_coves, 5, 4, False, id="shared-source-cells"),
        pytest.param(single_row, 2, 5, False, id="single-row"),
        pytest.param(single_column, 2, 6, False, id="single-column"),
        pytest.param(harbour, 0, 7, True, id="triangular-without-sources"),
        pytest.param(harbour, 3, -2, False, id="negative-seed"),
    ],
)
def test_resets_follow_the_reference_stream(make_cells, sources, seed, triangular):
    cells = make_cells()
    sim = simulator(cells, sources=sources, seed=seed, triangular=triangular)
    stream = MersenneTwister(seed)

    # The first resets continue the stream seeded at construction...
    sim.reset()
    assert_scenario(sim, reference_reset(stream, cells, sources, triangular=triangular))
    sim.reset()
    assert_scenario(sim, reference_reset(stream, cells, sources, triangular=triangular))
    # ...and a lone positional argument reseeds it.
    sim.reset(2**31 - 1)
    assert_scenario(sim, reference_reset(MersenneTwister(2**31 - 1), cells, sources, triangular=triangular))


def test_same_seed_gives_the_same_scenario_whatever_ran_between():
    sim = simulator(harbour(), seed=1)
    sim.reset(21)
    first = snapshot(sim)

    for _ in range(3):
        sim.step()
    sim.reset()
    sim.reset(5, _wind_speed=[0.1, 0.2])
    sim.step()
    sim.reset(21)
    assert_same(snapshot(sim), first)

    other = simulator(harbour(), seed=99)
    other.reset(21)
    assert_same(snapshot(other), first)


# --- Given arguments --------------------------------------------------------


def test_given_arguments_are_copied_in_positional_order():
    cells = harbour()
    v_field = np.full((20, 30), 0.25)
    u_field = np.arange(600.0).reshape(20, 30)
    sources = points((2, 3), (2, 3), dtype=np.int32)
    sim = simulator(cells, sources=2)

    sim.reset(7, sources, v_field, u_field, [0.5, -0.5])

    np.testing.assert_array_equal(sim.v, v_field, strict=True)
    np.testing.assert_array_equal(sim.u, u_field, strict=True)
    np.testing.assert_array_equal(sim.source_points, sources, strict=True)
    np.testing.assert_array_equal(sim.wind_speed, [0.5, -0.5])
    np.testing.assert_array_equal(sim.contamination_position, points((2, 3), (2, 3)), strict=True)
    assert sim.density[2, 3] == 2 and sim.density.sum() == 2

    keywords = simulator(cells, sources=2)
    keywords.reset(_seed=7, _u=u_field, _v=v_field, _source_points_pos=sources, _wind_speed=[0.5, -0.5])
    assert_same(snapshot(keywords), snapshot(sim))

    # Nothing was drawn: the next reset starts at the head of seed 7's stream.
    sim.reset()
    assert_scenario(sim, reference_reset(MersenneTwister(7), cells, 2))


def test_particles_are_counted_in_their_truncated_cells():
    sim = simulator(harbour())
    particles = points((3.9, 2.1), (-0.5, 1.0), (3.0, 2.0), (29.999, 19.5), (12.5, 5.5))
    sim.reset(1, _contamination_position=particles)

    np.testing.assert_array_equal(sim.contamination_position, particles, strict=True)
    density = sim.density
    assert (density[3, 2], density[0, 1], density[29, 19]) == (2, 1, 1)
    # Given positions may lie on land: only the map's edges are enforced.
    assert density[12, 5] == 1
    assert density.sum() == 5


@pytest.mark.parametrize(
    "wind",
    [
        pytest.param([0.25, -0.5], id="list"),
        pytest.param(np.array([[0.25], [-0.5]]), id="column"),
    ],
)
def test_wind_accepted_as_a_list_or_a_column(wind):
    sim = simulator(harbour())
    sim.reset(3, _wind_speed=wind)
    np.testing.assert_array_equal(sim.wind_speed, np.array([0.25, -0.5]), strict=True)


@pytest.mark.parametrize(
    "arguments",
    [
        pytest.param({"_wind_speed": np.array([[0.25, -0.5]])}, id="wind-row"),
        pytest.param({"_contamination_position": None}, id="particles-none"),
        pytest.param({"_source_points_pos": None}, id="sources-none"),
        pytest.param({"_seed": 2.0}, id="seed-float"),
        pytest.param({"_seed": 2**31}, id="seed-beyond-int32"),
    ],
)
def test_unconvertible_argument_raises_type_error(arguments):
    sim = simulator(harbour())
    with pytest.raises(TypeError, match="incompatible function arguments"):
        sim.reset(**arguments)


@pytest.mark.parametrize(
    "keyword", ["_source_points_pos", "_v", "_u", "_wind_speed", "_contamination_position"]
)
def test_empty_list_counts_as_not_given(keyword):
    sim = simulator(harbour())
    sim.reset(4, **{keyword: []})
    twin = simulator(harbour())
    twin.reset(4)
    assert_same(snapshot(sim), snapshot(twin))


# --- Triangular currents ------------------------------------------------------


def test_triangular_field_points_away_from_the_first_source():
    sim = simulator(open_sea(), sources=1, triangular=True)
    sim.reset(3, points((5, 7), dtype=np.int32))
    u, v = sim.u, sim.v
    assert u.shape == v.shape == (20, 30)

    assert u[7, 5] in (-1.0, 0.0, 1.0) and v[7, 5] in (-1.0, 0.0, 1.0)
    assert v[7, 9] == pytest.approx(4 / 4**1.2, rel=1e-15) and u[7, 9] == 0.0
    assert v[7, 1] == pytest.approx(-4 / 4**1.2, rel=1e-15) and u[7, 1] == 0.0
    assert (u[8, 6], v[8, 6]) == (1.0, 0.0)
    assert u[12, 5] == pytest.approx(5 / 5**1.2, rel=1e-15) and v[12, 5] == 0.0
    assert u[3, 5] == pytest.approx(-4 / 4**1.2, rel=1e-15) and v[3, 5] == 0.0
    for field in (u, v):
        assert not field[[0, 19], :].any() and not field[:, [0, 29]].any()


@pytest.mark.parametrize(
    "source",
    [
        pytest.param((5, 7), id="interior"),
        pytest.param((1, 1), id="interior-corner"),
        pytest.param((0, 7), id="left-edge"),
        pytest.param((29, 7), id="right-edge"),
        pytest.param((5, 0), id="top-edge"),
        pytest.param((5, 19), id="bottom-edge"),
    ],
)
def test_triangular_field_draws_only_at_an_interior_source(source):
    cells = open_sea()
    sim = simulator(cells, sources=1, triangular=True)
    given = points(source, dtype=np.int32)
    sim.reset(17, given, _wind_speed=[0.0, 0.0])

    stream = MersenneTwister(17)
    assert_scenario(sim, reference_reset(stream, cells, 1, triangular=True, sources=given, wind=[0.0, 0.0]))
    if min(source) == 0 or source[0] == 29 or source[1] == 19:
        assert sim.u[source[1], source[0]] == sim.v[source[1], source[0]] == 0.0
    # The words the field took (none on the edge) show in what comes next.
    sim.reset()
    assert_scenario(sim, reference_reset(stream, cells, 1, triangular=True))


# --- Refused resets ---------------------------------------------------------

# Checked against harbour() with four sources; the map has 20 rows, 30 columns.
ON_WATER = [(1, 1), (2, 2), (3, 3), (5, 5)]
REFUSED = [
    pytest.param(
        {"_source_points_pos": np.zeros((3, 4), np.int32)},
        "bad source points shape 4x3 when it should be 4x2",
        id="sources-3x4",
    ),
    pytest.param(
        {"_source_points_pos": points(*ON_WATER[:3], dtype=np.int32)},
        "bad source points shape 3x2 when it should be 4x2",
        id="sources-too-few",
    ),
    pytest.param(
        {"_source_points_pos": points((1, 1), (30, 0), (-1, 3), (5, 5), dtype=np.int32)},
        "bad source point position 30,0 is out of bounds",
        id="source-x-beyond-before-negative",
    ),
    pytest.param(
        {"_source_points_pos": points((1, 1), (-1, 3), (30, 0), (5, 5), dtype=np.int32)},
        "bad source point position -1,3 is not visitable",
        id="source-negative-before-beyond",
    ),
    pytest.param(
        {"_source_points_pos": points((1, 1), (2, 2), (3, 3), (0, 20), dtype=np.int32)},
        "bad source point position 0,20 is out of bounds",
        id="source-y-beyond",
    ),
    pytest.param(
        {"_source_points_pos": points((1, 1), (12, 5), (3, 3), (5, 5), dtype=np.int32)},
        "bad source point position 12,5 is not visitable",
        id="source-on-land",
    ),
    pytest.param(
        {"_source_points_pos": points((4, 6), (1, 1), (3, 3), (5, 5), dtype=np.int32)},
        "bad source point position 4,6 is not visitable",
        id="source-on-value-2",
    ),
    pytest.param(
        {"_wind_speed": [0.1, 0.2, 0.3]}, "bad wind speed shape 1x3 when it should be 2x1", id="wind-length-3"
    ),
    pytest.param({"_wind_speed": [0.5]}, "bad wind speed shape 1x1 when it should be 2x1", id="wind-length-1"),
    pytest.param(
        {"_contamination_position": np.zeros((3, 5))},
        "bad contamination position shape 5x3 when it should be 2xN",
        id="particles-3x5",
    ),
    pytest.param(
        {"_contamination_position": [1.0, 2.0, 3.0]},
        "bad contamination position shape 1x3 when it should be 2xN",
        id="particles-flat-list",
    ),
    pytest.param(
        {"_contamination_position": points((1.0, 1.0), (30.0, 0.0))},
        "bad contamination position 30,0 of particle 1 is outside the map",
        id="particle-at-x-cols",
    ),
    pytest.param(
        {"_contamination_position": points((-1.0, 2.5))},
        "bad contamination position -1,2.5 of particle 0 is outside the map",
        id="particle-at-x-minus-1",
    ),
    pytest.param(
        {"_contamination_position": points((np.nan, 1.0))},
        "bad contamination position nan,1 of particle 0 is outside the map",
        id="particle-nan",
    ),
    pytest.param(
        {"_contamination_position": points((1.0, 1.0), (2.0, 2.0), (1.0, np.inf))},
        "bad contamination position 1,inf of particle 2 is outside the map",
        id="particle-inf",
    ),
    pytest.param(
        {"_u": np.zeros((20, 30))},
        "bad u or v shape 20x30  0x0 when it should be 20x30",
        id="currents-u-only",
    ),
    pytest.param(
        {"_v": np.zeros((20, 30))},
        "bad u or v shape 0x0  20x30 when it should be 20x30",
        id="currents-v-only",
    ),
    pytest.param(
        {"_u": np.zeros((30, 20)), "_v": np.zeros((30, 20))},
        "bad u or v shape 30x20  30x20 when it should be 20x30",
        id="currents-transposed",
    ),
    pytest.param(
        {
            "_source_points_pos": np.zeros((3, 4), np.int32),
            "_wind_speed": [0.5],
            "_contamination_position": np.zeros((3, 5)),
            "_u": np.zeros((1, 1)),
        },
        "bad source points shape 4x3 when it should be 4x2",
        id="sources-checked-first",
    ),
    pytest.param(
        {"_wind_speed": [0.5], "_contamination_position": np.zeros((3, 5)), "_u": np.zeros((1, 1))},
        "bad wind speed shape 1x1 when it should be 2x1",
        id="wind-checked-before-particles",
    ),
    pytest.param(
        {"_contamination_position": np.zeros((3, 5)), "_u": np.zeros((1, 1))},
        "bad contamination position shape 5x3 when it should be 2xN",
        id="particles-checked-before-currents",
    ),
]


def refusable():
    return simulator(harbour(), sources=4, seed=2)


@pytest.mark.parametrize(("arguments", "message"), REFUSED)
def test_refused_reset_prints_and_raises_its_message(arguments, message, capfd):
    sim = refusable()
    with pytest.raises(RuntimeError) as refusal:
        sim.reset(99, **arguments)
    assert str(refusal.value) == message
    assert capfd.readouterr().out == message + "\n"


@pytest.mark.parametrize(("arguments", "message"), REFUSED)
def test_refused_reset_after_a_scenario_changes_nothing(arguments, message):
    sim, twin = refusable(), refusable()
    for each in (sim, twin):
        each.reset(3)
        each.step()
    before = snapshot(sim)

    with pytest.raises(RuntimeError):
        sim.reset(99, **arguments)

    assert_same(snapshot(sim), before)
    # Neither reseeded nor advanced: the stream goes on as on the twin.
    for each in (sim, twin):
        each.reset()
        each.step()
    assert_same(snapshot(sim), snapshot(twin))


@pytest.mark.parametrize(("arguments", "message"), REFUSED)
def test_refused_first_reset_leaves_the_simulator_unstarted(arguments, message):
    sim, twin = refusable(), refusable()
    before = snapshot(sim)

    with pytest.raises(RuntimeError):
        sim.reset(99, **arguments)

    assert_same(snapshot(sim), before)
    with pytest.raises(RuntimeError, match=r"^Environment not initiated!$"):
        sim.step()
    for each in (sim, twin):
        each.reset()
    assert_same(snapshot(sim), snapshot(twin))


def test_sources_cannot_be_drawn_on_a_map_without_water(capfd):
    land = np.zeros((6, 4), dtype=np.int32)
    sim = simulator(land, sources=2)
    message = "cannot draw 2 source points: the map has no visitable cell"
    with pytest.raises(RuntimeError) as refusal:
        sim.reset()
    assert str(refusal.value) == message
    assert capfd.readouterr().out == message + "\n"
    with pytest.raises(RuntimeError, match=r"^Environment not initiated!$"):
        sim.step()

    # Without sources there is nothing to place, and the scenario is built.
    no_sources = simulator(land, sources=0)
    no_sources.reset()
    assert no_sources.u.shape == (4, 6) and no_sources.contamination_position.shape == (2, 0)
    assert not no_sources.density.any()


# --- Fuel across scenarios ----------------------------------------------------


def test_spent_fuel_stays_spent_after_a_reset():
    def calm_sea():
        # A slow random walk and no drift, so no particle leaves the map.
        return simulator(open_sea(), sources=1, _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.1, _flow=10.0, _source_fuel=6)

    centre = points((15, 10), dtype=np.int32)
    sim = calm_sea()
    sim.reset(8, centre)
    start = snapshot(sim)
    for _ in range(3):
        sim.step()
    assert sim.contamination_position.shape == (2, 7)

    sim.reset(8, centre)
    assert_same(snapshot(sim), start)
    for _ in range(3):
        sim.step()
    assert sim.contamination_position.shape == (2, 1)

    # A simulator that still has fuel emits in the same scenario.
    fresh = calm_sea()
    fresh.reset(8, centre)
    fresh.step()
    assert fresh.contamination_position.shape[1] > 1
