"""Building a simulator: index grids, seeding and its notice, source points, construction failures,
and the file and matrix constructors building the same simulator."""

import numpy as np
import pytest

import pelagrin
from run_parameters import RUN

Simulator = pelagrin.pelagrin

SEED_NOTICE = "no seed specified (-1), using random seed\n"

# Seven lines (x) of six fields (y): a bay with an island, land of several values.
LAGOON = [
    [0, 0, 0, 0, 0, 0],
    [0, 1, 1, 1, 1, 0],
    [0, 1, 1, 2, 1, 1],
    [2, 1, 1, 2, 1, 1],
    [0, 1, 1, 1, 1, 1],
    [-1, 1, 1, 1, 1, 1],
    [0, 0, 1, 1, 1, 1],
]

def lagoon_text(delimiter):
    return "".join(delimiter.join(map(str, line)) + "\n" for line in LAGOON)


@pytest.mark.parametrize(
    "matrix_shape, x, y",
    [
        pytest.param((1, 1), [[0]], [[0]], id="one-cell"),
        pytest.param((3, 2), [[0, 1, 2], [0, 1, 2]], [[0, 0, 0], [1, 1, 1]], id="2-rows-3-cols"),
        pytest.param((2, 4), [[0, 1]] * 4, [[0, 0], [1, 1], [2, 2], [3, 3]], id="4-rows-2-cols"),
        pytest.param((1, 3), [[0]] * 3, [[0], [1], [2]], id="one-column"),
    ],
)
def test_index_grids_hold_x_along_rows_and_y_down_columns(matrix_shape, x, y, small_sim):
    sim = small_sim(np.ones(matrix_shape, dtype=np.int32))
    np.testing.assert_array_equal(sim.x, np.array(x, dtype=np.int32), strict=True)
    np.testing.assert_array_equal(sim.y, np.array(y, dtype=np.int32), strict=True)


@pytest.mark.parametrize(
    "seed, printed",
    [
        pytest.param(-1, SEED_NOTICE, id="unseeded"),
        pytest.param(0, "", id="zero"),
        pytest.param(-2, "", id="minus-two"),
        pytest.param(5489, "", id="5489"),
        pytest.param(2**31 - 1, "", id="int32-max"),
        pytest.param(-(2**31), "", id="int32-min"),
    ],
)
@pytest.mark.parametrize("form", ["file", "matrix"])
def test_only_seed_minus_one_prints_the_seed_notice(seed, printed, form, write_map, tmp_path, capfd):
    cells = write_map(tmp_path, lagoon_text(",")) if form == "file" else np.array(LAGOON, dtype=np.int32)
    Simulator(cells, _random_seed=seed)
    Simulator(cells, _random_seed=seed)
    captured = capfd.readouterr()
    assert captured.out == printed * 2
    assert captured.err == ""


@pytest.mark.parametrize(
    "cells, sources, error, message, printed",
    [
        pytest.param(
            None, 3, RuntimeError, "Could not open file", '\x1b[1;31mmap "gone.csv" does not exist\x1b[0m\n',
            id="missing-file",
        ),
        pytest.param(
            None, -1, RuntimeError, "Could not open file", '\x1b[1;31mmap "gone.csv" does not exist\x1b[0m\n',
            id="missing-file-before-negative-sources",
        ),
        pytest.param("1\t0\n", 3, RuntimeError, "Could not recognise delimiter in map", "", id="no-delimiter"),
        pytest.param("1,0\n1,0,1\n", 3, IndexError, "invalid vector subscript", "", id="too-many-values"),
        pytest.param("1,0,1\n1,0\n", 3, RuntimeError, "map line 2 has 2 values when it should have 3", "", id="short-line"),
        pytest.param("1,0\n0,1\n", -1, MemoryError, "bad allocation", "", id="negative-sources-file"),
        pytest.param(np.ones((3, 4), dtype=np.int32), -1, MemoryError, "bad allocation", "", id="negative-sources-matrix"),
        pytest.param(np.ones((3, 4), dtype=np.int32), -(2**31), MemoryError, "bad allocation", "", id="int32-min-sources"),
    ],
)
def test_failed_construction_raises_before_seeding(cells, sources, error, message, printed, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    # None stands for a file that does not exist, a string for the text of a map file.
    if cells is None:
        cells = "gone.csv"
    elif isinstance(cells, str):
        (tmp_path / "map.csv").write_text(cells)
        cells = "map.csv"
    with pytest.raises(error) as raised:
        Simulator(cells, _number_of_sources=sources, _random_seed=-1)
    assert type(raised.value) is error
    assert str(raised.value) == message
    captured = capfd.readouterr()
    assert captured.out == printed
    assert captured.err == ""


@pytest.mark.parametrize("sources", [0, 1, 3])
def test_source_points_are_sized_by_the_source_count(sources, small_sim):
    points = small_sim(_number_of_sources=sources).source_points
    np.testing.assert_array_equal(points, np.zeros((2, sources), dtype=np.int32), strict=True)


@pytest.mark.parametrize("triangular", [False, True], ids=["vortex", "triangular"])
@pytest.mark.parametrize("delimiter", [",", ";", " "], ids=["comma", "semicolon", "space"])
def test_file_and_matrix_build_the_same_simulator(delimiter, triangular, write_map, tmp_path, fingerprint, assert_same):
    run = dict(RUN, _triangular=triangular)
    from_file = Simulator(write_map(tmp_path, lagoon_text(delimiter)), **run)
    from_matrix = Simulator(np.array(LAGOON, dtype=np.int32), **run)
    assert from_file.x.shape == (6, 7)
    assert_same(fingerprint(from_file), fingerprint(from_matrix))


@pytest.mark.parametrize(
    "changed",
    [
        pytest.param(dict(_dt=2.0), id="dt"),
        pytest.param(dict(_kw=1.5), id="kw"),
        pytest.param(dict(_kc=0.25), id="kc"),
        pytest.param(dict(_gamma=0.25), id="gamma"),
        pytest.param(dict(_flow=1.0), id="flow"),
        pytest.param(dict(_number_of_sources=3), id="number_of_sources"),
        pytest.param(dict(_max_contamination_value=2), id="max_contamination_value"),
        pytest.param(dict(_source_fuel=7), id="source_fuel"),
        pytest.param(dict(_random_seed=5), id="random_seed"),
        pytest.param(dict(_triangular=True), id="triangular"),
    ],
)
def test_every_parameter_shows_in_the_fingerprint(changed, fingerprint, assert_same):
    # Guards the tests that compare fingerprints: none of them may pass because a parameter is invisible.
    cells = np.array(LAGOON, dtype=np.int32)
    with pytest.raises(AssertionError):
        assert_same(fingerprint(Simulator(cells, **RUN)), fingerprint(Simulator(cells, **dict(RUN, **changed))))


def test_unseeded_simulators_draw_different_scenarios(capfd):
    cells = np.array(LAGOON, dtype=np.int32)
    winds = []
    for _ in range(2):
        sim = Simulator(cells, **dict(RUN, _random_seed=-1))
        sim.reset()
        winds.append(sim.wind_speed.copy())
    assert not np.array_equal(winds[0], winds[1])
    assert capfd.readouterr().out == SEED_NOTICE * 2


@pytest.mark.parametrize("seed", [0, 1, -2, 5489, 2**31 - 1, -(2**31)])
def test_constructor_seeds_like_reset(seed):
    # A simulator seeded at construction starts the stream that reset(seed) starts.
    cells = np.array(LAGOON, dtype=np.int32)
    seeded = Simulator(cells, **dict(RUN, _random_seed=seed))
    seeded.reset()
    reseeded = Simulator(cells, **dict(RUN, _random_seed=12345))
    reseeded.reset(_seed=seed)
    for name in ("source_points", "wind_speed", "u", "v"):
        np.testing.assert_array_equal(getattr(seeded, name), getattr(reseeded, name), strict=True)
