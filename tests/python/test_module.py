"""The Python face of the module: import, the class and its instances, the read-only attribute
views, and how the two constructors take their arguments."""

import gc
import importlib
import os
import pathlib
import re
import sys
import weakref
from fractions import Fraction

import numpy as np
import pytest

import pelagrin
from run_parameters import RUN

Simulator = pelagrin.pelagrin

ATTRIBUTES = {
    "source_points": (np.int32, 2),
    "contamination_position": (np.float64, 2),
    "density": (np.int32, 2),
    "x": (np.int32, 2),
    "y": (np.int32, 2),
    "u": (np.float64, 2),
    "v": (np.float64, 2),
    "wind_speed": (np.float64, 1),
    "particle_ids": (np.int64, 1),
    "entry_steps": (np.int32, 1),
}
METHODS = ["step", "reset", "get_normalized_density", "update_fields", "reset_with_ids", "add_particles", "remove_particles"]

# Seven lines of five fields.
HARBOUR = [
    [0, 0, 1, 0, 0],
    [0, 1, 1, 1, 0],
    [1, 1, 1, 1, 1],
    [1, 1, 2, 1, 1],
    [1, 1, 1, 1, 1],
    [-1, 1, 1, 1, 0],
    [0, 0, 1, 1, 0],
]
CELLS = np.array(HARBOUR, dtype=np.int32)

INCOMPATIBLE = r"__init__\(\): incompatible constructor arguments"


class IndexOnly:
    """A number known only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_module_attributes():
    assert pelagrin.__doc__ == "optional module docstring"
    assert pelagrin.__version__ == "0.0.3"
    assert isinstance(Simulator, type)
    assert Simulator.__name__ == "pelagrin"
    assert Simulator.__module__ == "pelagrin"


def test_importing_again_gives_the_same_class(monkeypatch):
    monkeypatch.delitem(sys.modules, "pelagrin")
    again = importlib.import_module("pelagrin")
    assert again.pelagrin is Simulator
    assert importlib.reload(again).pelagrin is Simulator


def test_class_has_exactly_its_members():
    members = set(vars(Simulator))
    assert members == {
        "__init__",
        "__doc__",
        "__module__",
        "_pybind11_conduit_v1_",
        "__getstate__",
        "__setstate__",
        # Every pickle protocol goes through __getstate__ and __setstate__.
        "__reduce_ex__",
        *METHODS,
        *ATTRIBUTES,
    }
    public = [name for name in vars(Simulator) if not name.startswith("_")]
    assert public == [*METHODS, *ATTRIBUTES]
    assert Simulator.__doc__ is None
    for name in ATTRIBUTES:
        assert isinstance(vars(Simulator)[name], property)
        assert vars(Simulator)[name].fset is None


def test_instances_take_no_new_attributes(small_sim):
    sim = small_sim()
    assert not hasattr(sim, "__dict__")
    with pytest.raises(AttributeError):
        sim.wind = 3
    with pytest.raises(TypeError):
        memoryview(sim)


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_attributes_cannot_be_replaced_or_deleted(name, small_sim):
    sim = small_sim()
    with pytest.raises(AttributeError):
        setattr(sim, name, getattr(sim, name))
    with pytest.raises(AttributeError):
        delattr(sim, name)


def test_class_can_be_subclassed():
    class Lagoon(Simulator):
        def __init__(self, cells, label):
            super().__init__(cells, _random_seed=3, _number_of_sources=1)
            self.label = label

    sim = Lagoon(CELLS, "north")
    assert isinstance(sim, Simulator)
    assert sim.label == "north"
    assert sim.x.base is sim
    sim.reset()
    sim.step()
    assert sim.source_points.shape == (2, 1)


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_attributes_are_read_only_views_based_on_the_instance(name, small_sim):
    sim = small_sim(CELLS)
    sim.reset()
    first, second = getattr(sim, name), getattr(sim, name)
    dtype, ndim = ATTRIBUTES[name]
    assert first.dtype == dtype
    assert first.ndim == ndim
    assert first.size > 0
    assert first is not second
    assert np.shares_memory(first, second)
    for view in (first, second):
        assert view.base is sim
        assert not view.flags.owndata
        assert not view.flags.writeable
        assert view.flags.f_contiguous
    with pytest.raises(ValueError):
        first[...] = 0


def test_index_grids_are_column_major_views(small_sim):
    x = small_sim(CELLS).x
    assert x.shape == (5, 7)
    assert x.strides == (4, 4 * 5)


def test_empty_members_are_views_too(small_sim):
    # Before the first reset these members hold nothing; what is read must still be a read-only view
    # based on the instance, like every other read.
    sim = small_sim(CELLS)
    empty = {"contamination_position": (0, 0), "density": (0, 0), "u": (0, 0), "v": (0, 0), "wind_speed": (0,),
             "particle_ids": (0,), "entry_steps": (0,)}
    for name, shape in empty.items():
        view = getattr(sim, name)
        assert view.shape == shape, name
        assert not view.flags.writeable, name
        assert view.base is sim, name


def test_view_keeps_its_simulator_alive(small_sim):
    sim = small_sim(CELLS)
    alive = weakref.ref(sim)
    x = sim.x
    del sim
    gc.collect()
    assert alive() is not None
    np.testing.assert_array_equal(x, np.tile(np.arange(7, dtype=np.int32), (5, 1)))
    del x
    gc.collect()
    assert alive() is None


def test_positional_call_follows_the_parameter_order(write_map, tmp_path, fingerprint, assert_same):
    path = write_map(tmp_path, "".join(",".join(map(str, line)) + "\n" for line in HARBOUR))
    positional = Simulator(path, 1.0, 0.2, 0.3, 0.4, 20.0, 2, 4, 100, 7, True)
    by_keyword = Simulator(
        _triangular=True,
        _random_seed=7,
        _source_fuel=100,
        _max_contamination_value=4,
        _number_of_sources=2,
        _flow=20.0,
        _gamma=0.4,
        _kc=0.3,
        _kw=0.2,
        _dt=1.0,
        _filepath=path,
    )
    assert positional.source_points.shape == (2, 2)
    assert_same(fingerprint(positional), fingerprint(by_keyword))


def test_signatures_list_the_parameters_and_defaults():
    expected = [
        ("_dt", "10.0"),
        ("_kw", "0.5"),
        ("_kc", "1.0"),
        ("_gamma", "1.0"),
        ("_flow", "50.0"),
        ("_number_of_sources", "3"),
        ("_max_contamination_value", "5"),
        ("_source_fuel", "1000"),
        ("_random_seed", "-1"),
        ("_triangular", "False"),
    ]
    overloads = re.findall(r"^\d+\. __init__\((.*)\) -> None$", Simulator.__init__.__doc__, re.MULTILINE)
    assert len(overloads) == 2
    for overload, first in zip(overloads, ["_filepath: str", "base_matrix: "]):
        parameters = re.split(r", (?=\w+: )", overload)
        assert parameters[0] == "self: pelagrin.pelagrin"
        assert parameters[1].startswith(first)
        assert " = " not in parameters[1]
        assert [tuple(re.fullmatch(r"(\w+): .* = (\S+)", p).groups()) for p in parameters[2:]] == expected


def test_defaults_are_the_documented_values(fingerprint, assert_same):
    defaults = Simulator(CELLS, _random_seed=3)
    explicit = Simulator(CELLS, 10.0, 0.5, 1.0, 1.0, 50.0, 3, 5, 1000, 3, False)
    assert_same(fingerprint(defaults), fingerprint(explicit))


def test_default_seed_draws_one(capfd):
    Simulator(CELLS)
    assert capfd.readouterr().out == "no seed specified (-1), using random seed\n"


@pytest.mark.parametrize(
    "given, meant",
    [
        pytest.param(dict(_dt=1), dict(_dt=1.0), id="int-for-float"),
        pytest.param(dict(_flow=np.int64(2)), dict(_flow=2.0), id="numpy-int-for-float"),
        pytest.param(dict(_kw=np.float32(0.5)), dict(_kw=0.5), id="float32"),
        pytest.param(dict(_gamma=Fraction(1, 2)), dict(_gamma=0.5), id="object-with-float"),
        pytest.param(dict(_kc=IndexOnly(1)), dict(_kc=1.0), id="object-with-index-for-float"),
        pytest.param(dict(_number_of_sources=np.int64(2)), dict(_number_of_sources=2), id="numpy-int"),
        pytest.param(dict(_source_fuel=np.uint8(6)), dict(_source_fuel=6), id="numpy-uint8"),
        pytest.param(dict(_max_contamination_value=IndexOnly(3)), dict(_max_contamination_value=3), id="object-with-index"),
        pytest.param(dict(_source_fuel=Fraction(6)), dict(_source_fuel=6), id="object-with-int"),
        pytest.param(dict(_triangular=None), dict(_triangular=False), id="none-is-false"),
        pytest.param(dict(_triangular=np.bool_(True)), dict(_triangular=True), id="numpy-bool"),
        pytest.param(dict(_triangular=1), dict(_triangular=True), id="int-truth"),
        pytest.param(dict(_triangular=0.0), dict(_triangular=False), id="float-truth"),
    ],
)
def test_numbers_convert_to_the_parameter_type(given, meant, fingerprint, assert_same):
    assert_same(fingerprint(Simulator(CELLS, **dict(RUN, **given))), fingerprint(Simulator(CELLS, **dict(RUN, **meant))))


def _strided(cells):
    spread = np.full((cells.shape[0] * 2, cells.shape[1] * 3), 9, dtype=np.int32)
    spread[::2, ::3] = cells
    return spread[::2, ::3]


@pytest.mark.parametrize(
    "given, meant",
    [
        pytest.param(CELLS.astype(np.int64), CELLS, id="int64"),
        pytest.param(HARBOUR, CELLS, id="nested-list"),
        pytest.param(np.asfortranarray(CELLS), CELLS, id="fortran-order"),
        pytest.param(_strided(CELLS), CELLS, id="strided"),
        pytest.param(CELLS.astype(np.int8), CELLS, id="int8"),
        pytest.param(CELLS + 0.7 * np.sign(CELLS), CELLS, id="float-truncated"),
        pytest.param(np.where(CELLS == 1, 2**32 + 1, CELLS.astype(np.int64)), CELLS, id="int64-wraps"),
        pytest.param(CELLS == 1, (CELLS == 1).astype(np.int32), id="bool"),
        pytest.param(np.array([1, 0, 1, 1, 2]), np.array([[1], [0], [1], [1], [2]], dtype=np.int32), id="one-dimensional"),
    ],
)
def test_anything_numpy_makes_two_dimensional_is_a_map(given, meant, fingerprint, assert_same):
    assert_same(fingerprint(Simulator(given, **RUN)), fingerprint(Simulator(meant, **RUN)))


@pytest.mark.parametrize("spelling", [str, os.fsencode, lambda path: bytearray(os.fsencode(path))], ids=["str", "bytes", "bytearray"])
def test_path_may_be_text_or_bytes(spelling, write_map, tmp_path, fingerprint, assert_same):
    path = write_map(tmp_path, "".join(";".join(map(str, line)) + "\n" for line in HARBOUR), name="hamn-\u00e5.csv")
    assert_same(fingerprint(Simulator(spelling(path), **RUN)), fingerprint(Simulator(CELLS, **RUN)))


def test_keyword_of_the_first_argument_selects_the_form(write_map, tmp_path):
    path = write_map(tmp_path, "1,0\n0,1\n")
    assert Simulator(_filepath=path, _random_seed=1).x.shape == (2, 2)
    assert Simulator(base_matrix=CELLS, _random_seed=1).x.shape == (5, 7)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Simulator(_filepath=CELLS, _random_seed=1)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Simulator(base_matrix=path, _random_seed=1)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Simulator(CELLS, _seed=1)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Simulator(CELLS, 1.0, 0.2, 0.3, 0.4, 20.0, 2, 4, 100, 7, True, 0)


@pytest.mark.parametrize(
    "cells, params",
    [
        pytest.param(pathlib.Path("map.csv"), {}, id="pathlib-path"),
        pytest.param(np.ones((2, 3, 4), dtype=np.int32), {}, id="three-dimensional"),
        pytest.param(np.int32(1), {}, id="scalar"),
        pytest.param(None, {}, id="none-map"),
        pytest.param([["a", "b"], ["c", "d"]], {}, id="text-cells"),
        pytest.param(CELLS, dict(_number_of_sources=3.0), id="float-for-int"),
        pytest.param(CELLS, dict(_max_contamination_value=np.float64(5)), id="numpy-float-for-int"),
        pytest.param(CELLS, dict(_random_seed=2**31), id="above-int32"),
        pytest.param(CELLS, dict(_random_seed=-(2**31) - 1), id="below-int32"),
        pytest.param(CELLS, dict(_source_fuel="10"), id="text-for-int"),
        pytest.param(CELLS, dict(_dt="1.0"), id="text-for-float"),
        pytest.param(CELLS, dict(_dt=None), id="none-for-float"),
        pytest.param(CELLS, dict(_kw=1j), id="complex-for-float"),
        pytest.param(CELLS, dict(_triangular="yes"), id="text-for-bool"),
        pytest.param(CELLS, dict(_triangular=[1]), id="list-for-bool"),
    ],
)
def test_arguments_that_match_no_constructor_are_refused(cells, params, capfd):
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Simulator(cells, **dict(RUN, **params))
    assert capfd.readouterr().out == ""
