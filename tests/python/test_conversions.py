"""How the methods take their arguments and how native errors come back.

Every parameter of `reset`, `step` and `get_normalized_density` is converted
once, with conversions allowed; an argument that does not convert is a
TypeError with the binding library's standard text and never reaches the
simulator. Expected matrices are written out by hand; expected scenarios come
from a twin simulator given the plain spelling of the same argument.
"""

import numpy as np
import pytest

import pelagrin

ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed")

# The default map of the `small_sim` fixture: 8 lines of 6 fields, all open
# sea, so W = 8 (x) and H = 6 (y); `u` and `v` are H x W.
WIDTH, HEIGHT = 8, 6


def snapshot(sim):
    """Copies of every attribute, then both readouts."""
    shown = [getattr(sim, name).copy() for name in ATTRIBUTES]
    return shown + [sim.get_normalized_density(True), sim.get_normalized_density(False)]


def incompatible(method):
    """The start of the binding library's TypeError text for `method`."""
    return (
        rf"^{method}\(\): incompatible function arguments\. "
        r"The following argument types are supported:\n    1\. \(self: pelagrin\.pelagrin"
    )


class IndexOnly:
    """An integer known only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    """A number that converts itself to an int (no __index__)."""

    def __int__(self):
        return 7


class Truth:
    """An object whose truth value is defined through the number protocol."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


class SizedOnly:
    """Truthy to Python through __len__ alone, which is not the number protocol."""

    def __len__(self):
        return 1


# --- _seed ------------------------------------------------------------------


@pytest.mark.parametrize(
    ("given", "meant"),
    [
        pytest.param(7, 7, id="int"),
        pytest.param(IndexOnly(7), 7, id="index-object"),
        pytest.param(IntOnly(), 7, id="number-with-int"),
        pytest.param(np.int32(7), 7, id="numpy-int32"),
        pytest.param(np.int64(7), 7, id="numpy-int64"),
        pytest.param(np.uint8(7), 7, id="numpy-uint8"),
        pytest.param(IndexOnly(-(2**31)), -(2**31), id="lowest-int32"),
        pytest.param(np.int64(2**31 - 1), 2**31 - 1, id="highest-int32"),
    ],
)
def test_seed_accepts_integers_in_range(given, meant, small_sim, assert_same):
    # Built from different seeds, so only the reseed by `reset` can make them agree.
    sim, twin = small_sim(_random_seed=1), small_sim(_random_seed=2)
    sim.reset(given)
    twin.reset(meant)
    assert_same(snapshot(sim), snapshot(twin))


@pytest.mark.parametrize(
    "given",
    [
        pytest.param(7.0, id="float"),
        pytest.param(np.float64(7.0), id="numpy-float64"),
        pytest.param(2**31, id="above-int32"),
        pytest.param(-(2**31) - 1, id="below-int32"),
        pytest.param(IndexOnly(2**31), id="index-object-above-int32"),
        pytest.param(np.int64(2**31), id="numpy-int64-above-int32"),
        pytest.param(7 + 0j, id="complex"),
        pytest.param("7", id="str"),
        pytest.param(None, id="none"),
    ],
)
def test_seed_refuses_floats_and_out_of_range_values(given, small_sim):
    sim = small_sim()
    with pytest.raises(TypeError, match=incompatible("reset")) as refusal:
        sim.reset(given)
    assert str(refusal.value).endswith(f"\n\nInvoked with: {sim!r}, {given!r}")


# --- gaussian ---------------------------------------------------------------


@pytest.fixture
def clustered(small_sim):
    """A simulator whose smoothed readout differs from the plain one, and the plain levels
    worked out by hand: counts over the cap (5) on the all-visitable map."""
    sim = small_sim(_random_seed=3)
    sim.reset(1, _contamination_position=np.array([[3.5, 3.5, 3.25, 4.5], [2.5, 2.5, 2.75, 3.0]]))
    plain = np.zeros((WIDTH, HEIGHT))
    plain[3, 2] = 3 / 5
    plain[4, 3] = 1 / 5
    assert not np.array_equal(sim.get_normalized_density(True), plain)
    return sim, plain


@pytest.mark.parametrize(
    ("given", "smoothed"),
    [
        pytest.param(True, True, id="true"),
        pytest.param(np.bool_(True), True, id="numpy-true"),
        pytest.param(1, True, id="int-1"),
        pytest.param(-3, True, id="int-negative"),
        pytest.param(2.5, True, id="float-nonzero"),
        pytest.param(Truth(True), True, id="truthy-object"),
        pytest.param(False, False, id="false"),
        pytest.param(np.bool_(False), False, id="numpy-false"),
        pytest.param(None, False, id="none"),
        pytest.param(0, False, id="int-0"),
        pytest.param(0.0, False, id="float-zero"),
        pytest.param(Truth(False), False, id="falsy-object"),
    ],
)
def test_gaussian_takes_the_truth_value_of_numbers(given, smoothed, clustered):
    sim, plain = clustered
    expected = sim.get_normalized_density() if smoothed else plain
    np.testing.assert_array_equal(sim.get_normalized_density(given), expected, strict=True)
    np.testing.assert_array_equal(sim.get_normalized_density(gaussian=given), expected, strict=True)


@pytest.mark.parametrize(
    "given",
    [
        pytest.param("yes", id="str"),
        pytest.param("", id="empty-str"),
        pytest.param([1], id="list"),
        pytest.param(SizedOnly(), id="sized-object"),
        pytest.param(object(), id="object"),
    ],
)
def test_gaussian_refuses_other_objects(given, clustered):
    sim, _ = clustered
    with pytest.raises(TypeError, match=incompatible("get_normalized_density")) as refusal:
        sim.get_normalized_density(given)
    assert str(refusal.value).endswith(f"\n\nInvoked with: {sim!r}, {given!r}")


# --- Matrix and vector parameters ---------------------------------------------


def strided(values):
    """The same values seen through a view with gaps between rows and columns."""
    values = np.asarray(values)
    spread = np.full((values.shape[0] * 2, values.shape[1] * 3), 99, dtype=values.dtype)
    spread[::2, ::3] = values
    return spread[::2, ::3]


def reversed_view(values):
    """The same values seen through negative strides."""
    flipped = np.ascontiguousarray(np.asarray(values)[::-1, ::-1])
    return flipped[::-1, ::-1]


LAYOUTS = [
    pytest.param(np.ascontiguousarray, id="c-order"),
    pytest.param(np.asfortranarray, id="fortran-order"),
    pytest.param(strided, id="strided"),
    pytest.param(reversed_view, id="negative-strides"),
    pytest.param(lambda values: np.asarray(values).tolist(), id="nested-list"),
]

PARTICLES = np.array([[0.5, 3.25, 7.75], [1.5, 0.0, 5.5]])
SOURCES = np.array([[1, 4], [2, 5]], dtype=np.int32)
U_FIELD = np.arange(HEIGHT * WIDTH, dtype=np.float64).reshape(HEIGHT, WIDTH) / 8
V_FIELD = -np.arange(HEIGHT * WIDTH, dtype=np.float64).reshape(WIDTH, HEIGHT).T / 4


@pytest.mark.parametrize("layout", LAYOUTS)
def test_memory_order_of_a_matrix_does_not_matter(layout, small_sim):
    sim = small_sim(_number_of_sources=2)
    sim.reset(
        5,
        _source_points_pos=layout(SOURCES),
        _v=layout(V_FIELD),
        _u=layout(U_FIELD),
        _contamination_position=layout(PARTICLES),
    )
    np.testing.assert_array_equal(sim.source_points, SOURCES, strict=True)
    np.testing.assert_array_equal(sim.u, U_FIELD, strict=True)
    np.testing.assert_array_equal(sim.v, V_FIELD, strict=True)
    np.testing.assert_array_equal(sim.contamination_position, PARTICLES, strict=True)


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        pytest.param([[1.7, 4.2], [2.9, 5.999]], [[1, 4], [2, 5]], id="floats-truncate"),
        pytest.param([[-0.5, 4.0], [2.0, 5.0]], [[0, 4], [2, 5]], id="negative-fraction-truncates-to-zero"),
        pytest.param(np.array([[2**32 + 1, 4], [2, 5]], dtype=np.int64), [[1, 4], [2, 5]], id="int64-wraps"),
        pytest.param(np.array([[1, 4], [2, 5]], dtype=np.uint8), [[1, 4], [2, 5]], id="uint8"),
        pytest.param(np.array([[True, False], [True, True]]), [[1, 0], [1, 1]], id="booleans"),
    ],
)
def test_int32_matrix_takes_numpys_unsafe_cast(given, expected, small_sim):
    sim = small_sim(_number_of_sources=2)
    sim.reset(5, _source_points_pos=given)
    np.testing.assert_array_equal(sim.source_points, np.array(expected, dtype=np.int32), strict=True)


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        pytest.param([[1, 2], [3, 4]], [[1.0, 2.0], [3.0, 4.0]], id="ints"),
        pytest.param(PARTICLES.astype(np.float32), PARTICLES, id="float32"),
        pytest.param(np.array([2.5, 1.5]), [[2.5], [1.5]], id="one-dimensional-is-a-column"),
    ],
)
def test_double_matrix_takes_other_element_types_and_one_dimension(given, expected, small_sim):
    sim = small_sim()
    sim.reset(5, _contamination_position=given)
    np.testing.assert_array_equal(sim.contamination_position, np.array(expected), strict=True)


def test_one_dimensional_array_of_length_n_is_n_by_one(small_sim):
    # Four values in one dimension are a 4 x 1 matrix, which the simulator refuses by its shape.
    sim = small_sim()
    with pytest.raises(RuntimeError) as refusal:
        sim.reset(5, _contamination_position=np.array([1.0, 2.0, 3.0, 4.0]))
    assert str(refusal.value) == "bad contamination position shape 1x4 when it should be 2xN"


@pytest.mark.parametrize(
    "given",
    [
        pytest.param([0.25, -0.5], id="list"),
        pytest.param((0.25, -0.5), id="tuple"),
        pytest.param(np.array([0.0, 0.25, 7.0, -0.5])[1::2], id="strided"),
        pytest.param(np.array([-0.5, 0.25])[::-1], id="negative-stride"),
        pytest.param(np.array([[0.25], [-0.5]]), id="column"),
        pytest.param(np.asfortranarray([[0.25], [-0.5]]), id="fortran-column"),
        pytest.param(np.array([0.25, -0.5], dtype=np.float32), id="float32"),
    ],
)
def test_wind_is_a_one_dimensional_array_or_a_column(given, small_sim):
    sim = small_sim()
    sim.reset(5, _wind_speed=given)
    np.testing.assert_array_equal(sim.wind_speed, np.array([0.25, -0.5]), strict=True)


@pytest.mark.parametrize(
    ("given", "length"),
    [
        pytest.param([0.25, -0.5, 1.0], 3, id="three-values"),
        pytest.param(np.zeros((3, 1)), 3, id="three-by-one"),
        pytest.param([[0.5]], 1, id="one-by-one"),
    ],
)
def test_wind_of_another_length_converts_and_is_refused_by_the_simulator(given, length, small_sim):
    sim = small_sim()
    with pytest.raises(RuntimeError) as refusal:
        sim.reset(5, _wind_speed=given)
    assert str(refusal.value) == f"bad wind speed shape 1x{length} when it should be 2x1"


MATRIX_KEYWORDS = ["_source_points_pos", "_v", "_u", "_wind_speed", "_contamination_position"]


@pytest.mark.parametrize("keyword", MATRIX_KEYWORDS)
@pytest.mark.parametrize(
    "given",
    [
        pytest.param(None, id="none"),
        pytest.param(2.5, id="float-scalar"),
        pytest.param(np.float64(2.5), id="numpy-scalar"),
        pytest.param(np.zeros((2, 1, 1)), id="three-dimensional"),
        pytest.param(np.array([[object(), object()]], dtype=object), id="unconvertible-elements"),
        pytest.param(["a", "b"], id="text-elements"),
    ],
)
def test_arrays_refuse_none_scalars_and_three_dimensions(keyword, given, small_sim):
    sim = small_sim()
    with pytest.raises(TypeError, match=incompatible("reset")) as refusal:
        sim.reset(5, **{keyword: given})
    assert str(refusal.value).endswith(f"\n\nInvoked with: {sim!r}, 5; kwargs: {keyword}={given!r}")


@pytest.mark.parametrize(
    "given",
    [
        pytest.param(np.array([[0.25, -0.5]]), id="one-by-two"),
        pytest.param(np.zeros((2, 2)), id="two-by-two"),
    ],
)
def test_wind_refuses_more_than_one_column(given, small_sim):
    sim = small_sim()
    with pytest.raises(TypeError, match=incompatible("reset")):
        sim.reset(5, _wind_speed=given)


@pytest.mark.parametrize(
    ("keyword", "empty"),
    [
        pytest.param("_source_points_pos", np.zeros((2, 0), dtype=np.int32), id="sources-two-by-zero"),
        pytest.param("_u", np.zeros((0, WIDTH)), id="u-zero-rows"),
        pytest.param("_wind_speed", np.zeros((0, 1)), id="wind-zero-by-one"),
        pytest.param("_contamination_position", np.zeros((2, 0)), id="particles-two-by-zero"),
        pytest.param("_contamination_position", np.zeros((0, 3), dtype=np.int64), id="particles-zero-by-three"),
    ],
)
def test_array_of_any_empty_shape_counts_as_not_given(keyword, empty, small_sim, assert_same):
    sim, twin = small_sim(), small_sim()
    sim.reset(4, **{keyword: empty})
    twin.reset(4)
    assert_same(snapshot(sim), snapshot(twin))


def test_arguments_are_copied_and_never_touched(small_sim):
    sim = small_sim(_number_of_sources=2, _dt=1.0, _gamma=0.5, _source_fuel=0)
    # Fortran-ordered arrays of the exact element types are the ones a binding could alias.
    given = {
        "_source_points_pos": np.asfortranarray(SOURCES),
        "_v": np.asfortranarray(V_FIELD / 100),
        "_u": np.asfortranarray(U_FIELD / 100),
        "_wind_speed": np.array([0.25, -0.5]),
        "_contamination_position": np.asfortranarray(PARTICLES),
    }
    originals = {keyword: value.copy() for keyword, value in given.items()}
    sim.reset(5, **given)
    for _ in range(3):
        sim.step()
    for keyword, value in given.items():
        np.testing.assert_array_equal(value, originals[keyword], strict=True, err_msg=keyword)

    shown = snapshot(sim)
    for value in given.values():
        value[...] = 3
    np.testing.assert_array_equal(sim.source_points, SOURCES, strict=True)
    for before, after in zip(shown, snapshot(sim)):
        np.testing.assert_array_equal(after, before, strict=True)


# --- Native errors --------------------------------------------------------------


def write_map(directory, text):
    path = directory / "map.csv"
    path.write_text(text)
    return str(path)


@pytest.mark.parametrize(
    ("act", "error", "message"),
    [
        pytest.param(
            lambda tmp: pelagrin.pelagrin(np.ones((4, 4), np.int32), _random_seed=1).step(),
            RuntimeError,
            "Environment not initiated!",
            id="step-before-reset",
        ),
        pytest.param(
            lambda tmp: pelagrin.pelagrin(np.ones((4, 4), np.int32), _random_seed=1).reset(_wind_speed=[0.0]),
            RuntimeError,
            "bad wind speed shape 1x1 when it should be 2x1",
            id="reset-refused",
        ),
        pytest.param(
            lambda tmp: pelagrin.pelagrin(str(tmp / "absent.csv"), _random_seed=1),
            RuntimeError,
            "Could not open file",
            id="missing-map-file",
        ),
        pytest.param(
            lambda tmp: pelagrin.pelagrin(write_map(tmp, "1,1\n1,1,1\n"), _random_seed=1),
            IndexError,
            "invalid vector subscript",
            id="map-line-too-long",
        ),
        pytest.param(
            lambda tmp: pelagrin.pelagrin(np.ones((4, 4), np.int32), _number_of_sources=-1, _random_seed=1),
            MemoryError,
            "bad allocation",
            id="negative-source-count",
        ),
    ],
)
def test_native_errors_arrive_as_their_python_type(act, error, message, tmp_path):
    with pytest.raises(Exception) as raised:
        act(tmp_path)
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("started", "act", "error", "message"),
    [
        pytest.param(
            False, lambda sim: sim.step(), RuntimeError, r"^Environment not initiated!$", id="step-before-reset"
        ),
        pytest.param(
            False,
            lambda sim: sim.reset(9, _wind_speed=[1.0, 2.0, 3.0]),
            RuntimeError,
            r"^bad wind speed shape 1x3 when it should be 2x1$",
            id="first-reset-refused",
        ),
        pytest.param(
            True,
            lambda sim: sim.reset(9, _contamination_position=[[1.0], [HEIGHT + 0.5]]),
            RuntimeError,
            r"^bad contamination position 1,6\.5 of particle 0 is outside the map$",
            id="reset-refused",
        ),
        pytest.param(True, lambda sim: sim.reset(9, None), TypeError, incompatible("reset"), id="reset-mismatched"),
        pytest.param(
            True, lambda sim: sim.reset(_seed=9, _foo=1), TypeError, incompatible("reset"), id="reset-unknown-keyword"
        ),
        pytest.param(True, lambda sim: sim.step(1), TypeError, incompatible("step"), id="step-with-argument"),
        pytest.param(
            True,
            lambda sim: sim.get_normalized_density("yes"),
            TypeError,
            incompatible("get_normalized_density"),
            id="readout-mismatched",
        ),
    ],
)
def test_simulator_is_unchanged_and_usable_after_an_error(started, act, error, message, small_sim, assert_same):
    sim, twin = small_sim(), small_sim()
    if started:
        for each in (sim, twin):
            each.reset(3)
            each.step()
    before = snapshot(sim)

    with pytest.raises(error, match=message):
        act(sim)

    assert_same(snapshot(sim), before)
    if not started:
        with pytest.raises(RuntimeError, match=r"^Environment not initiated!$"):
            sim.step()
    # Nothing was drawn or reseeded: the same calls go on exactly as on the twin.
    for each in (sim, twin):
        each.reset()
        each.step()
        each.step()
    assert_same(snapshot(sim), snapshot(twin))
