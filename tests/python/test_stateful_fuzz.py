"""Stateful fuzzing: hypothesis builds simulators on arbitrary small maps (matrices
and map files, good and bad) with arbitrary parameters (NaN, infinities, zeros,
negatives, the int32 limits), and drives them with good and bad resets (with ids and step counts up to
their limits too), steps, readouts, reads of views taken earlier, clones by
every pickle protocol, and restores of damaged and crafted snapshots.

After every call:
- the outcome is the one the arguments call for (an accepted call returns, a
  refused one raises its kind of error);
- `density` equals a recount of the truncated particle positions, and every
  particle lies inside the map;
- a restored snapshot is either refused in one line, leaving an instance that
  refuses every call, or counts, places and identifies its particles as
  reset and the step leave them, and steps on;
- a refused call changed nothing: each simulator has a twin, built alike, that
  receives only the calls that were accepted, and the two must stay equal,
  attribute by attribute and draw by draw;
- the call returned within CALL_SECONDS and raised the process's peak memory by
  at most CALL_MEGABYTES (see call_bounds.py: a call that hangs ends the test
  run with a report instead of wedging it).

CI runs the same few dozen examples every time. A long local run draws fresh
ones, keeps failures in hypothesis' example database, and prints what it did:

    PELAGRIN_FUZZ_EXAMPLES=5000 .venv/bin/python -m pytest -c pyproject.toml --rootdir . -s \\
        tests/python/test_stateful_fuzz.py
"""

import collections
import copy
import itertools
import math
import os
import pickle
import re

import numpy as np
import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from hypothesis.stateful import RuleBasedStateMachine, initialize, precondition, rule, run_state_machine_as_test

import pelagrin
import snapshot_layout
from call_bounds import CallBounds
from native_output import native_output_discarded
from reference_model import expected_levels, recount
from test_unbuilt_instances import CALLS as UNBUILT_CALLS

CALL_SECONDS = 30.0  # far beyond any call on these small maps, even under the sanitizers
CALL_MEGABYTES = 512
EXAMPLES = int(os.environ.get("PELAGRIN_FUZZ_EXAMPLES", "50"))

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
INT64_MAX = 2**63 - 1
ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed", "particle_ids",
              "entry_steps")
NOT_INITIATED = "Environment not initiated!"
NOT_A_SNAPSHOT = "not a simulator snapshot of this build: "
NO_SIMULATOR = "this pelagrin instance holds no simulator: "
AT_THE_LAST_STEP = "the step count is at its largest, 2^31 - 1: no further step can be counted"

# What the run did, printed at its end (shown with pytest's -s).
TALLY = collections.Counter()


def tally(outcome):
    TALLY[outcome] += 1


# --- values --------------------------------------------------------------------

ODD_FLOATS = [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1e-300, 1e300, -1e300]
# Emission rates either small or far beyond 2^24, where one particle no longer
# changes the single-precision accumulator: the rates in between are bounded but
# would spend a second per step on spawns outside the map, slowing the run for
# nothing new.
ODD_FLOWS = [0.0, -0.0, math.nan, math.inf, -math.inf, 1e8, -1e9, 3.4e38, 5e-324]
ODD_INTS = [0, -1, 1, INT32_MIN, INT32_MAX]


def floats_or_odd(odd, bound):
    return st.one_of(st.sampled_from(odd), st.floats(-bound, bound))


def ints_or_odd(lo, hi):
    return st.one_of(st.sampled_from(ODD_INTS), st.integers(lo, hi))


SEEDS = st.one_of(st.sampled_from([-1, -1, 0, 5489, INT32_MIN, INT32_MAX]), st.integers(INT32_MIN, INT32_MAX))
CELL_VALUES = st.sampled_from([1, 1, 1, 1, 1, 1, 0, 0, 2, -1, INT32_MIN, INT32_MAX])

PARAMETERS = st.fixed_dictionaries(
    {
        "_dt": floats_or_odd(ODD_FLOATS + [1e9], 12.0),
        "_kw": floats_or_odd(ODD_FLOATS, 3.0),
        "_kc": floats_or_odd(ODD_FLOATS, 3.0),
        "_gamma": floats_or_odd(ODD_FLOATS, 3.0),
        "_flow": floats_or_odd(ODD_FLOWS, 60.0),
        "_number_of_sources": st.sampled_from([0, 1, 1, 2, 3, 4, 0, 2, 1, -1, INT32_MIN]),
        "_max_contamination_value": ints_or_odd(-2, 8),
        "_source_fuel": ints_or_odd(-5, 300),
        "_random_seed": SEEDS,
        "_triangular": st.booleans(),
    }
)


def work_is_bounded(params):
    """Emission is bounded by the fuel, or by a small rate: a huge fuel with a huge
    rate asks for billions of particles, which no machine holds. So does a negative
    rate with a negative time step: each particle emitted takes the accumulator
    further past the threshold, and the step emits the whole fuel."""
    flow, dt, fuel = params["_flow"], params["_dt"], params["_source_fuel"]
    if fuel <= 2000:
        return True
    return math.isfinite(flow) and abs(flow) <= 60.0 and not (flow < 0 and dt < 0)


SAFE_PARAMETERS = PARAMETERS.filter(work_is_bounded)

# --- maps ----------------------------------------------------------------------


@st.composite
def small_matrices(draw):
    extent = st.sampled_from([1, 2, 3, 4, 5, 6, 7, 0])
    width, height = draw(extent), draw(extent)
    # Most cells take one drawn value, mostly water, and a few their own: small examples, varied maps.
    fill = st.sampled_from([1, 1, 1, 1, 1, 0, 2])
    return draw(hnp.arrays(np.int32, (width, height), elements=CELL_VALUES, fill=fill))


def huge_empty_matrices():
    """No cells, extents at and beyond the int32 limit."""
    shapes = [(INT32_MAX, 0), (0, INT32_MAX), (INT32_MAX + 1, 0), (0, INT32_MAX + 1)]
    return st.sampled_from(shapes).map(lambda shape: np.zeros(shape, dtype=np.int32))


MATRICES = st.one_of(small_matrices(), small_matrices(), small_matrices(), huge_empty_matrices())


@st.composite
def well_formed_map_files(draw):
    """A matrix as a map file, line x holding the cells (x, 0), (x, 1), ...; with the
    matrix when the file must read as it, None when it holds too little to be a map
    (no line, no value, or a lone value with no delimiter after it)."""
    cells = draw(small_matrices())
    delimiter = draw(st.sampled_from([",", " ", ";"]))
    trailing = delimiter if draw(st.booleans()) else ""
    newline = draw(st.sampled_from(["\n", "\r\n"]))
    lines = [delimiter.join(str(value) for value in row) + trailing for row in cells]
    text = newline.join(lines) + draw(st.sampled_from(["", newline, newline * 3]))
    readable = cells.size and (cells.shape[1] > 1 or trailing)
    return text.encode(), cells if readable else None


MAP_FILES = st.one_of(
    well_formed_map_files(),
    well_formed_map_files(),
    well_formed_map_files(),
    st.tuples(st.text(alphabet="0112-, ;\n\r\t#x.", max_size=60).map(str.encode), st.none()),
    st.tuples(st.binary(max_size=80), st.none()),
)


# Paths that can never read as a map: missing, a folder, an empty device, an endless one.
SPECIAL_PATHS = ["missing.csv", ".", "/dev/null", "/dev/zero"]


def visitable_by_probe(map_argument, width, height):
    """Which cells of a map are visitable, found through the readout of a simulator
    on it with one particle per cell and a cap of 1: 1 where visitable, 0 elsewhere."""
    probe = pelagrin.pelagrin(map_argument, _number_of_sources=0, _max_contamination_value=1, _random_seed=1)
    xs, ys = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5, indexing="ij")
    probe.reset(1, _wind_speed=[0.0, 0.0], _contamination_position=np.stack([xs.ravel(), ys.ravel()]))
    return (probe.get_normalized_density(False) == 1.0).astype(np.int32)


def described(value):
    if isinstance(value, np.ndarray):
        small = value.size and max(value.shape) <= 16  # (2^31 - 1, 0) has no element but lists 2^31 rows
        return f"array{value.shape} {value.dtype}" + (f" {value.tolist()}" if small else "")
    return repr(value)


# --- reset arguments -------------------------------------------------------------


def point_matrices(columns, xs, ys, dtype):
    return st.tuples(
        st.lists(xs, min_size=columns, max_size=columns), st.lists(ys, min_size=columns, max_size=columns)
    ).map(lambda pair: np.array(pair, dtype=dtype).reshape(2, columns))


@st.composite
def reset_arguments(draw, subject):
    width, height, sources, water = subject.width, subject.height, subject.sources, subject.water
    args = {}
    if draw(st.booleans()):
        args["_seed"] = draw(SEEDS)
    # Half the resets give only arguments that can be accepted, so that scenarios start often.
    sound = draw(st.booleans())

    def choose(good, bad):
        return draw(st.sampled_from(good if sound else good + bad))

    kind = choose(["drawn", "drawn", "visitable"], ["anywhere", "shape"])
    if kind == "visitable" and water:
        picks = draw(st.lists(st.sampled_from(water), min_size=sources, max_size=sources))
        args["_source_points_pos"] = np.array(picks, dtype=np.int32).reshape(-1, 2).T.copy()
    elif kind == "anywhere":
        beyond = min(max(width, height) + 1, INT32_MAX)  # a map's extent may be the int32 limit itself
        coordinates = st.one_of(st.integers(-2, beyond), st.sampled_from([INT32_MIN, INT32_MAX]))
        args["_source_points_pos"] = draw(point_matrices(sources, coordinates, coordinates, np.int32))
    elif kind == "shape":
        shape = draw(st.sampled_from([(2, sources + 1), (3, sources), (1, max(sources, 1)), (2, 0)]))
        args["_source_points_pos"] = np.zeros(shape, dtype=np.int32)

    kind = choose(["drawn", "drawn", "given"], ["one", "shape"])
    any_float = floats_or_odd(ODD_FLOATS, 3.0)
    if kind == "given":
        args["_v"] = draw(hnp.arrays(np.float64, (height, width), elements=any_float, fill=any_float))
        args["_u"] = draw(hnp.arrays(np.float64, (height, width), elements=any_float, fill=any_float))
    elif kind == "one":
        args[draw(st.sampled_from(["_v", "_u"]))] = np.zeros((height, width))
    elif kind == "shape":
        # Kept small on maps with no cells but huge extents.
        wrong = [(width, height), (height + 1, min(width, 3)), (height, 0)]
        args["_v"] = args["_u"] = np.zeros(draw(st.sampled_from(wrong)))

    kind = choose(["drawn", "given"], ["length"])
    if kind == "given":
        args["_wind_speed"] = np.array(draw(st.lists(any_float, min_size=2, max_size=2)))
    elif kind == "length":
        args["_wind_speed"] = np.zeros(draw(st.sampled_from([0, 1, 3])))

    kind = choose(["drawn", "inside", "inside"], ["anywhere", "shape"])
    count = draw(st.integers(1, 12))
    if kind == "inside" and width and height:
        # Cells hold positions from just above -1 (truncated into cell 0) to just below the far edge.
        xs = st.floats(-0.999, width - 0.001)
        ys = st.floats(-0.999, height - 0.001)
        args["_contamination_position"] = draw(point_matrices(count, xs, ys, np.float64))
    elif kind == "anywhere":
        coordinates = floats_or_odd(ODD_FLOATS + [-1.0, -0.5, float(width), float(height)], max(width, height) + 2.0)
        args["_contamination_position"] = draw(point_matrices(count, coordinates, coordinates, np.float64))
    elif kind == "shape":
        args["_contamination_position"] = np.zeros(draw(st.sampled_from([(3, count), (1, count)])))
    return args


# Values the bindings cannot convert: TypeError before the simulator is reached.
UNCONVERTIBLE = {"_seed": 2**31, "_wind_speed": np.zeros((1, 2)), "_contamination_position": None}


def expected_refusal(args, subject):
    """Whether the simulator must refuse a reset with these arguments."""
    width, height = subject.width, subject.height
    given_sources = args.get("_source_points_pos")
    if "_source_points_pos" in args and given_sources is None:
        pass  # not a reset: no sources to place
    elif given_sources is not None and given_sources.size:
        if given_sources.shape != (2, subject.sources):
            return True
        for x, y in given_sources.T:
            if x > width - 1 or y > height - 1 or (x, y) not in subject.water_set:
                return True
    elif subject.sources > 0 and not subject.water:
        return True
    wind = args.get("_wind_speed")
    if wind is not None and wind.size not in (0, 2):
        return True
    particles = args.get("_contamination_position")
    if particles is not None and particles.size:
        if particles.shape[0] != 2:
            return True
        for x, y in particles.T:
            if not (math.isfinite(x) and math.isfinite(y)):
                return True
            if not (0 <= math.trunc(x) < width and 0 <= math.trunc(y) < height):
                return True
    currents = [args.get(name, np.zeros((0, 0))) for name in ("_u", "_v")]
    return any(c.size for c in currents) and any(c.shape != (height, width) for c in currents)


# --- ids, step counts and snapshots ---------------------------------------------


def placed_by(args, subject, place_on_sources):
    """How many particles a reset with these arguments places (when it is accepted)."""
    particles = args.get("_contamination_position")
    if particles is not None and particles.size:
        return particles.shape[1]
    return subject.sources if place_on_sources else 0


def fuel_and_next_id(sim):
    state = snapshot_layout.parse(sim.__getstate__())
    return max(state["source_fuel"], 0), state["next_particle_id"]


def ids_to_spare(subject, placed):
    """Whether a plain reset can issue `placed` new ids and still leave one for each
    particle the sources can emit, all below 2^63 - 1."""
    fuel, next_id = fuel_and_next_id(subject.sim)
    return placed <= (INT64_MAX - next_id) - fuel


@st.composite
def ids_and_entries(draw, placed, fuel):
    """Ids in order, mostly one per particle, from near 0 or near the largest that
    leave room for the fuel; sometimes too few or many, repeated or past a limit.
    Entry steps none, or odd values about the step count that goes with them."""
    count = draw(st.sampled_from([placed] * 6 + [placed + 1, max(placed - 1, 0)]), label="ids")
    near_the_limit = [INT64_MAX - fuel - count - k for k in (0, 1, 2)] + [INT64_MAX - count, INT64_MAX - count + 1]
    start = draw(st.one_of(st.integers(0, 40), st.sampled_from(near_the_limit + [-1, -(2**63)])), label="first id")
    ids = [start + j for j in range(count)]
    if count >= 2 and draw(st.integers(0, 9)) == 0:
        ids[-1] = ids[0]
    step_count = draw(st.sampled_from([0, 0, 3, 3, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, -1, INT32_MIN]),
                      label="step count")
    odd = [INT32_MIN, INT32_MIN + 1, -1, 0, step_count, min(step_count + 1, INT32_MAX), INT32_MAX]
    kind = draw(st.sampled_from(["none", "none", "given", "given", "short"]), label="entry steps")
    entries = [] if kind == "none" else draw(st.lists(st.sampled_from(odd), min_size=count if kind == "given" else 0,
                                                     max_size=count if kind == "given" else max(count - 1, 0)))
    return ids, entries, step_count


def reset_with_ids_refused(args, subject, place, ids, entries, step_count, fuel):
    placed = placed_by(args, subject, place)
    return (
        expected_refusal(args, subject)
        or len(ids) != placed
        or (len(entries) != 0 and len(entries) != placed)
        or (ids and (min(ids) < 0 or max(ids) >= INT64_MAX - fuel))
        or len(set(ids)) != len(ids)
        or step_count < 0
        or step_count == INT32_MAX
        or any(not INT32_MIN < entry <= step_count for entry in entries)
    )


def odd_scalars(kind, value):
    """Values of a snapshot's scalar field of struct format `kind`, most of them odd."""
    if kind == "i":
        return [v for v in ODD_INTS + [value - 1, value + 1] if INT32_MIN <= v <= INT32_MAX]
    if kind == "q":
        return [v for v in [-1, 0, INT64_MAX, INT64_MAX - 1, -(2**63), value - 1, value + 1]
                if -(2**63) <= v <= INT64_MAX]
    if kind in ("I", "Q"):
        top = 2**32 - 1 if kind == "I" else 2**64 - 1
        return [v for v in [0, 1, top, value + 1] if 0 <= v <= top]
    if kind == "B":
        return [0, 1, 2, 255]
    if kind == "d":
        return ODD_FLOATS
    if kind == "f":
        return [v for v in ODD_FLOATS if not math.isfinite(v) or abs(v) < 3e38]
    if kind == "c":
        return [b"\0", b",", b" "]
    if kind == "text":
        return [b"", b"x" * 5, value + b"\0"]
    return None  # the kernel and the generator's words: any value is a state


# The snapshot strategies below draw the same choices whatever the snapshot
# (its length and values vary with the map file's name and with seeds drawn
# from the random device), and then apply them to it: hypothesis replays an
# example by its choices.
ANY_INDEX = st.integers(0, 2**20)


@st.composite
def crafted_states(draw, data):
    """A real snapshot with one field made odd: a scalar's limits, or a matrix of
    another shape (huge extents without elements included) or with odd elements."""
    names = [n for n in snapshot_layout.FIELDS if n not in ("byte_order", "layout")]
    name = draw(st.sampled_from(names), label="field")
    pick, shape_pick, keep_elements, odd_element, at = (draw(ANY_INDEX), draw(ANY_INDEX), draw(st.booleans()),
                                                        draw(st.booleans()), draw(ANY_INDEX))
    fields = snapshot_layout.parse(data)
    kind, value = dict(snapshot_layout.SCALARS)[name], fields[name]
    if isinstance(kind, str):
        odd = odd_scalars(kind, value)
        if odd is None:
            return name, data
        fields[name] = odd[pick % len(odd)]
    else:
        rows, cols, elements = value
        shapes = [(0, 0), (1, 1), (2, 0), (0, 2), (1, 0), (3, 0), (2**62, 0), (0, 2**62), (rows + 1, cols),
                  (rows, cols + 1), (rows, max(cols - 1, 0)), (cols, rows), (rows, cols)]
        # A map without rows may have 2^31 - 1 columns: one row more would be gigabytes.
        shapes = [shape for shape in shapes if shape[0] * shape[1] <= 2**16] or [(0, 0)]
        shape = shapes[shape_pick % len(shapes)]
        count = shape[0] * shape[1]
        odd = {np.int32: [INT32_MIN, -1, 0, 1, INT32_MAX], np.int64: [-1, 0, INT64_MAX, -(2**63)],
               np.float64: ODD_FLOATS + [-1.0, -0.5]}[kind]
        new = np.resize(elements, count).astype(kind) if keep_elements and elements.size else np.zeros(count, kind)
        if count and odd_element:
            new[at % count] = odd[pick % len(odd)]
        fields[name] = (shape[0], shape[1], new)
    return name, snapshot_layout.build(fields)


@st.composite
def damaged_bytes(draw, data):
    """A real snapshot with a few bits flipped, bytes cut, inserted or overwritten,
    mostly among the parameters and the matrices rather than the generator's words."""
    kind = draw(st.sampled_from(["flip", "flip", "flip", "cut", "insert", "overwrite"]), label="damage")
    places = draw(st.lists(st.tuples(st.sampled_from(["anywhere", "start", "end"]), ANY_INDEX, st.integers(0, 7)),
                           min_size=1, max_size=3), label="where")
    length, chunk = draw(st.integers(1, 16)), draw(st.binary(min_size=1, max_size=16))

    def offset(region, index):
        if region == "start":
            return index % min(len(data), 400)
        if region == "end":
            return len(data) - 1 - index % min(len(data), 400)
        return index % len(data)

    damaged = bytearray(data)
    at = offset(*places[0][:2])
    if kind == "flip":
        for region, index, bit in places:
            damaged[offset(region, index)] ^= 1 << bit
    elif kind == "cut":
        del damaged[at:at + length]
    else:
        damaged[at:at + (len(chunk) if kind == "overwrite" else 0)] = chunk
    return kind, bytes(damaged)


# --- the machine -----------------------------------------------------------------


class Subject:
    """A simulator, its twin, and what the machine knows of them."""

    def __init__(self, sim, twin, cells, cells_known, params, description):
        self.sim, self.twin = sim, twin
        self.cells = cells  # W x H, cell (x, y) at [x, y]
        self.cells_known = cells_known  # else only which cells are visitable is known
        self.width, self.height = cells.shape
        self.sources = params["_number_of_sources"]
        self.cap = params["_max_contamination_value"]
        # Ordered as the map lists them: by y, then x.
        self.water = sorted(map(tuple, np.argwhere(cells == 1).tolist()), key=lambda cell: (cell[1], cell[0]))
        self.water_set = set(self.water)
        self.description = description
        self.initiated = False
        self.step_count = 0
        self.history = []
        # A seed of -1 draws from the random device, so the twin differs until both are reseeded.
        self.twin_in_step = params["_random_seed"] != -1


def snapshot(sim):
    return [getattr(sim, name).tobytes(order="F") + str(getattr(sim, name).shape).encode() for name in ATTRIBUTES]


class SimulatorMachine(RuleBasedStateMachine):
    bounds = None  # set by the test
    map_folder = None
    file_names = itertools.count()

    def __init__(self):
        super().__init__()
        self.subjects = []
        self.views = []

    def bounded(self, what, subject, call, *args, **kwargs):
        """Runs `call` under the time and memory bounds, described well enough to be replayed."""
        if subject is None:
            return self._bounded(what, call, *args, **kwargs)
        description = f"{what} on {subject.description}, after the calls {subject.history}"
        subject.history.append(what)
        return self._bounded(description, call, *args, **kwargs)

    def _bounded(self, description, call, *args, **kwargs):
        with self.bounds.call(description):
            return call(*args, **kwargs)

    # --- construction ---

    def build(self, first_argument, cells, must_accept, params, description):
        """Builds a subject, or checks that the map or parameters were refused as they
        should be. `cells` holds the map's values when they are known."""
        arguments = {"first": described(first_argument), **params}
        try:
            sim = self.bounded(f"pelagrin({arguments})", None, pelagrin.pelagrin, first_argument, **params)
        except MemoryError:
            tally("constructor refused: MemoryError")
            assert params["_number_of_sources"] < 0 or not must_accept, f"MemoryError for {arguments}"
            return
        except (RuntimeError, IndexError) as error:
            tally(f"constructor refused: {type(error).__name__}")
            assert not must_accept, f"{error!r} for {arguments}"
            return
        tally("constructor accepted")
        assert params["_number_of_sources"] >= 0, f"built with {params['_number_of_sources']} sources"
        rows, cols = sim.x.shape
        cells_known = cells is not None
        if not cells_known:
            cells = visitable_by_probe(first_argument, cols, rows)
        assert (cols, rows) == cells.shape, f"a map of {cells.shape} built as {cols} x {rows}"
        twin = pelagrin.pelagrin(first_argument, **params)
        subject = Subject(sim, twin, cells, cells_known, params, f"{description} with {params}")
        if len(self.subjects) == 2:
            self.subjects.pop(0)  # views of it that are kept keep it alive
        self.subjects.append(subject)
        self.check(subject)

    @initialize(cells=MATRICES, params=SAFE_PARAMETERS)
    def build_first_from_a_matrix(self, cells, params):
        self.build_from_a_matrix(cells, params)

    @rule(kind=st.sampled_from(["matrix", "file", "file", "no map"]), params=SAFE_PARAMETERS, data=st.data())
    def build_another(self, kind, params, data):
        if kind == "matrix":
            self.build_from_a_matrix(data.draw(MATRICES, label="cells"), params)
        elif kind == "file":
            content, cells = data.draw(MAP_FILES, label="map file")
            path = self.map_folder / f"map{next(self.file_names)}.csv"
            path.write_bytes(content)
            self.build(str(path), cells, cells is not None, params, f"the map file {content[:80]!r}")
        else:
            name = data.draw(st.sampled_from(SPECIAL_PATHS), label="path")
            path = name if name.startswith("/") else str(self.map_folder / name)
            self.build(path, None, False, params, f"the path {path}")

    def build_from_a_matrix(self, cells, params):
        fits = max(cells.shape) <= INT32_MAX
        self.build(cells, cells, fits, params, f"a {described(cells)} map")

    # --- calls on a simulator ---

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), data=st.data())
    def call_reset(self, which, data):
        subject = self.subjects[which % len(self.subjects)]
        args = data.draw(reset_arguments(subject), label="reset arguments")
        shown = {name: described(value) for name, value in args.items()}
        before = snapshot(subject.sim)
        unconvertible = data.draw(st.sampled_from([None] * 8 + list(UNCONVERTIBLE)), label="unconvertible")
        if unconvertible:
            args[unconvertible] = UNCONVERTIBLE[unconvertible]
            with pytest.raises(TypeError):
                self.bounded(
                    f"reset({shown} but {unconvertible}={args[unconvertible]!r})", subject, subject.sim.reset, **args
                )
            assert snapshot(subject.sim) == before
            tally("reset refused: TypeError")
            return
        refused = expected_refusal(args, subject) or not ids_to_spare(subject, placed_by(args, subject, True))
        if not self.accepted("reset", subject, args, refused, before):
            return
        subject.twin.reset(**args)
        subject.initiated = True
        subject.step_count = 0
        if args.get("_seed", -1) != -1:
            subject.twin_in_step = True
        self.check_scenario(subject, args)
        self.check(subject)

    def accepted(self, method, subject, args, refused, before):
        """Calls ``method`` with ``args``; checks that it refused exactly when ``refused`` and that a
        refusal changed nothing. True when the call was accepted."""
        shown = {name: described(value) for name, value in args.items()}
        try:
            self.bounded(f"{method}({shown})", subject, getattr(subject.sim, method), **args)
        except RuntimeError as error:
            tally(f"{method} refused")
            assert refused, f"{method}({shown}) refused: {error}"
            assert snapshot(subject.sim) == before, f"refused {method}({shown}) changed the simulator"
            self.check(subject)
            return False
        assert not refused, f"{method}({shown}) accepted"
        tally(f"{method} accepted")
        return True

    # On started simulators only, so the calls that start and step them keep their share of the run
    # (a field update before the first reset is refused; test_update_fields.py checks that).
    @precondition(lambda self: any(subject.initiated for subject in self.subjects))
    @rule(which=st.integers(0, 1), data=st.data())
    def call_update_fields(self, which, data):
        started = [subject for subject in self.subjects if subject.initiated]
        subject = started[which % len(started)]
        drawn = data.draw(reset_arguments(subject), label="reset arguments")
        args = {name: drawn[name] for name in ("_v", "_u", "_wind_speed") if name in drawn}
        before = snapshot(subject.sim)
        # Only the fields' checks apply (a map without water refuses a reset that would draw sources).
        refused = expected_refusal({**args, "_source_points_pos": None}, subject)
        if not self.accepted("update_fields", subject, args, refused, before):
            return
        subject.twin.update_fields(**args)
        for name, value in args.items():
            if value.size:
                assert getattr(subject.sim, name[1:]).tobytes(order="F") == value.tobytes(order="F"), name
        unchanged = [i for i, name in enumerate(ATTRIBUTES) if name not in ("u", "v", "wind_speed")]
        after = snapshot(subject.sim)
        assert [after[i] for i in unchanged] == [before[i] for i in unchanged], "update_fields changed more"
        self.check(subject)

    @precondition(lambda self: any(subject.initiated for subject in self.subjects))
    @rule(which=st.integers(0, 1), how=st.sampled_from([*range(pickle.HIGHEST_PROTOCOL + 1), "deepcopy"]))
    def clone_into_the_twin(self, which, how):
        # A clone holds the generator's exact state: from here on the twin keeps in step, whatever the seed.
        started = [subject for subject in self.subjects if subject.initiated]
        subject = started[which % len(started)]
        clone = self.bounded(
            f"pickle protocol {how} of the simulator" if how != "deepcopy" else "deepcopy of the simulator", subject,
            (lambda sim: pickle.loads(pickle.dumps(sim, protocol=how))) if how != "deepcopy" else copy.deepcopy,
            subject.sim,
        )
        assert snapshot(clone) == snapshot(subject.sim)
        subject.twin, subject.twin_in_step = clone, True
        tally("cloned")
        self.check(subject)

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), steps=st.integers(1, 4))
    def call_step(self, which, steps):
        # A started simulator when there is one: a refused step needs no repeating.
        started = [subject for subject in self.subjects if subject.initiated] or self.subjects
        subject = started[which % len(started)]
        for _ in range(steps):
            refusal = NOT_INITIATED if not subject.initiated else AT_THE_LAST_STEP if (
                subject.step_count == INT32_MAX) else None
            if refusal:
                before = snapshot(subject.sim)
                with pytest.raises(RuntimeError, match=f"^{re.escape(refusal)}$"):
                    self.bounded("step()", subject, subject.sim.step)
                assert snapshot(subject.sim) == before, "a refused step changed the simulator"
                tally("step refused")
                self.check(subject)
                return
            self.bounded("step()", subject, subject.sim.step)
            subject.twin.step()
            subject.step_count += 1
            self.check(subject)
        tally("step accepted")

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), place=st.booleans(), data=st.data())
    def call_reset_with_ids(self, which, place, data):
        subject = self.subjects[which % len(self.subjects)]
        args = data.draw(reset_arguments(subject), label="reset arguments")
        fuel, _ = fuel_and_next_id(subject.sim)
        ids, entries, step_count = data.draw(ids_and_entries(placed_by(args, subject, place), fuel))
        refused = reset_with_ids_refused(args, subject, place, ids, entries, step_count, fuel)
        args = {"particle_ids": np.array(ids, dtype=np.int64), "entry_steps": np.array(entries, dtype=np.int32),
                **args, "_step_count": step_count, "_place_on_sources": place}
        if not self.accepted("reset_with_ids", subject, args, refused, snapshot(subject.sim)):
            return
        subject.twin.reset_with_ids(**args)
        subject.initiated = True
        subject.step_count = step_count
        if args.get("_seed", -1) != -1:
            subject.twin_in_step = True
        assert subject.sim.particle_ids.tolist() == ids
        assert subject.sim.entry_steps.tolist() == (entries or [0] * len(ids))
        self.check(subject)

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), data=st.data())
    def call_add_particles(self, which, data):
        subject = self.subjects[which % len(self.subjects)]
        args = data.draw(reset_arguments(subject), label="reset arguments")
        positions = args.get("_contamination_position", np.zeros((2, 0)))
        refused = subject.initiated and positions.size != 0 and (
            positions.shape[0] != 2
            or expected_refusal({"_contamination_position": positions, "_source_points_pos": None}, subject)
            or any(subject.cells[int(x), int(y)] != 1 for x, y in positions.T)
            or not ids_to_spare(subject, positions.shape[1]))
        before = snapshot(subject.sim)
        if not subject.initiated:
            with pytest.raises(RuntimeError, match=f"^{NOT_INITIATED}$"):
                self.bounded("add_particles", subject, subject.sim.add_particles, positions)
            assert snapshot(subject.sim) == before
            return
        if not self.accepted("add_particles", subject, {"positions": positions}, refused, before):
            return
        subject.twin.add_particles(positions)
        self.check(subject)

    @precondition(lambda self: any(subject.initiated for subject in self.subjects))
    @rule(which=st.integers(0, 1), data=st.data())
    def call_remove_particles(self, which, data):
        started = [subject for subject in self.subjects if subject.initiated]
        subject = started[which % len(started)]
        afloat = subject.sim.particle_ids.tolist()
        ids = data.draw(st.lists(st.sampled_from(afloat), unique=True) if afloat else st.just([]), label="ids")
        odd = data.draw(st.sampled_from([None] * 6 + ["twice", "missing"]), label="odd id")
        if odd == "twice" and ids:
            ids.append(ids[0])
        elif odd == "missing":
            # Above every id afloat, or below 0 where that would pass 2^63 - 1.
            beyond = data.draw(st.integers(0, 3), label="beyond")
            missing = max(afloat, default=-1) + 1 + beyond
            ids.append(missing if missing <= INT64_MAX else -1 - beyond)
        refused = odd == "missing" or (odd == "twice" and len(ids) > 1)
        args = {"ids": np.array(ids, dtype=np.int64)}
        if not self.accepted("remove_particles", subject, args, refused, snapshot(subject.sim)):
            return
        subject.twin.remove_particles(**args)
        assert not set(ids) & set(subject.sim.particle_ids.tolist())
        self.check(subject)

    def restore(self, subject, state, what, original, call):
        """Restores `state` into a new instance: refused in one line, leaving an instance
        that refuses every call (`call` of UNBUILT_CALLS is tried), or sound and stepping on."""
        blank = pelagrin.pelagrin.__new__(pelagrin.pelagrin)
        try:
            self.bounded(f"__setstate__ of {what}", subject, blank.__setstate__, state)
        except RuntimeError as refusal:
            assert str(refusal).startswith(NOT_A_SNAPSHOT) and "\n" not in str(refusal), str(refusal)
            with pytest.raises(RuntimeError, match="^" + re.escape(NO_SIMULATOR)):
                self.bounded(f"{call} after a refused restore", subject, UNBUILT_CALLS[call], blank)
            tally(f"{what.split()[0]} state refused")
            return
        tally(f"{what.split()[0]} state accepted")
        fields = snapshot_layout.parse(state)
        self.check_restored(blank, fields)
        # More fuel, or another rate or time step, could ask for more particles than a machine holds.
        if (fields["source_fuel"] > original["source_fuel"] or fields["flow"] != original["flow"]
                or fields["dt"] != original["dt"]):
            return
        count = fields["step_count"]
        for _ in range(2):
            refusal = NOT_INITIATED if not fields["initiated"] else AT_THE_LAST_STEP if count == INT32_MAX else None
            if refusal:
                with pytest.raises(RuntimeError, match=f"^{re.escape(refusal)}$"):
                    blank.step()
                return
            self.bounded(f"step of a restored {what}", subject, blank.step)
            count += 1
            self.check_restored(blank, {**fields, "step_count": count})

    def check_restored(self, sim, fields):
        rows, cols = sim.x.shape
        positions, density = sim.contamination_position, sim.density
        if not fields["initiated"]:
            assert positions.shape == (0, 0) and density.shape == (0, 0)
        else:
            assert positions.shape[0] == 2 and density.shape == (cols, rows)
            cells = np.trunc(positions)
            assert np.all((cells[0] >= 0) & (cells[0] < cols) & (cells[1] >= 0) & (cells[1] < rows))
            assert np.array_equal(density, recount(positions, cols, rows)), "counts differ from the positions"
        ids, entries = sim.particle_ids, sim.entry_steps
        assert ids.shape == entries.shape == (positions.shape[1],)
        assert len(np.unique(ids)) == ids.size, "an id given twice"
        assert ids.size == 0 or (ids.min() >= 0 and ids.max() < INT64_MAX)
        assert entries.size == 0 or (entries.min() > INT32_MIN and entries.max() <= fields["step_count"])

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), call=st.sampled_from(sorted(UNBUILT_CALLS)), data=st.data())
    def restore_a_damaged_snapshot(self, which, call, data):
        subject = self.subjects[which % len(self.subjects)]
        state = subject.sim.__getstate__()
        # Restoring into a built instance is refused, and changes nothing.
        before = snapshot(subject.sim)
        with pytest.raises(RuntimeError, match=r"^__setstate__ on a pelagrin instance that already holds a simulator"):
            self.bounded("__setstate__ into a built instance", subject, subject.sim.__setstate__, state)
        assert snapshot(subject.sim) == before
        kind, damaged = data.draw(damaged_bytes(state), label="damaged snapshot")
        self.restore(subject, damaged, f"damaged snapshot ({kind})", snapshot_layout.parse(state), call)

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), call=st.sampled_from(sorted(UNBUILT_CALLS)), data=st.data())
    def restore_a_crafted_state(self, which, call, data):
        subject = self.subjects[which % len(self.subjects)]
        state = subject.sim.__getstate__()
        field, crafted = data.draw(crafted_states(state), label="crafted state")
        self.restore(subject, crafted, f"crafted snapshot ({field})", snapshot_layout.parse(state), call)

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1), gaussian=st.booleans())
    def call_readout(self, which, gaussian):
        subject = self.subjects[which % len(self.subjects)]
        levels = self.bounded(
            f"get_normalized_density({gaussian})", subject, subject.sim.get_normalized_density, gaussian
        )
        assert levels.shape == (subject.width, subject.height) and levels.dtype == np.float64
        tally("readout")
        if not subject.initiated or subject.cells.size == 0:
            assert not levels.any()
            return
        if gaussian and not subject.cells_known:
            return  # the smoothing weighs land by its value, which is not known here
        with np.errstate(all="ignore"):
            expected = expected_levels(subject.cells, subject.sim.density, subject.cap, gaussian)
        assert levels.tobytes() == expected.tobytes(), "the readout differs from the reference"

    @precondition(lambda self: self.subjects)
    @rule(which=st.integers(0, 1))
    def take_views(self, which):
        subject = self.subjects[which % len(self.subjects)]
        self.views.extend(getattr(subject.sim, name) for name in ATTRIBUTES)
        del self.views[:-96]

    @precondition(lambda self: self.views)
    @rule()
    def read_old_views(self):
        # Under AddressSanitizer a view that reached released storage would end the run here.
        tally("old views read")
        for view in self.views:
            assert not view.flags.writeable
            view.tobytes()

    # --- checks ---

    def check(self, subject):
        sim = subject.sim
        positions, density = sim.contamination_position, sim.density
        if not subject.initiated:
            assert positions.shape == (0, 0) and density.shape == (0, 0)
        else:
            assert positions.shape[0] == 2 and density.shape == (subject.width, subject.height)
            cells = np.trunc(positions)
            inside = (cells[0] >= 0) & (cells[0] < subject.width) & (cells[1] >= 0) & (cells[1] < subject.height)
            assert inside.all(), f"particles outside the map: {positions[:, ~inside].T.tolist()}"
            assert np.array_equal(density, recount(positions, subject.width, subject.height)), (
                "counts differ from the positions"
            )
        # One id each, in order of entry (no reset here gives ids of its own).
        ids = sim.particle_ids
        assert ids.shape == (positions.shape[1],) == sim.entry_steps.shape
        assert np.all(np.diff(ids) > 0), "ids out of order or repeated"
        assert ids.size == 0 or (ids[0] >= 0 and ids[-1] < INT64_MAX), "an id wrapped or reached 2^63 - 1"
        entries = sim.entry_steps
        assert entries.size == 0 or (entries.min() > INT32_MIN and entries.max() <= subject.step_count), (
            "an entry step outside [-(2^31 - 1), the step count]")
        if subject.twin_in_step:
            assert snapshot(sim) == snapshot(subject.twin), "the simulator and its twin went apart"

    def check_scenario(self, subject, args):
        sim = subject.sim
        given_sources = args.get("_source_points_pos")
        if given_sources is not None and given_sources.size:
            assert np.array_equal(sim.source_points, given_sources)
        else:
            assert sim.source_points.shape == (2, subject.sources)
            assert all(cell in subject.water_set for cell in map(tuple, sim.source_points.T.tolist()))
        wind = args.get("_wind_speed")
        if wind is not None and wind.size:
            assert sim.wind_speed.tobytes() == wind.tobytes()
        else:
            assert np.all((sim.wind_speed >= -1.0) & (sim.wind_speed < 1.0))
        particles = args.get("_contamination_position")
        if particles is not None and particles.size:
            assert sim.contamination_position.tobytes(order="F") == particles.tobytes(order="F")
        else:
            assert np.array_equal(sim.contamination_position, sim.source_points.astype(np.float64))
        assert sim.u.shape == sim.v.shape == (subject.height, subject.width)
        for name in ("_u", "_v"):
            given = args.get(name)
            if given is not None and given.size:
                assert getattr(sim, name[1:]).tobytes(order="F") == given.tobytes(order="F")


def test_arbitrary_calls_keep_every_simulator_sound(capfd, tmp_path):
    with capfd.disabled():
        real_stderr = os.dup(2)
    bounds = CallBounds(CALL_SECONDS, CALL_MEGABYTES, real_stderr)
    SimulatorMachine.bounds = bounds
    SimulatorMachine.map_folder = tmp_path
    fuzz_settings = settings(
        max_examples=EXAMPLES,
        stateful_step_count=25,
        deadline=None,
        # CI checks the same examples on every run; a long run set by the variable draws fresh ones.
        derandomize="PELAGRIN_FUZZ_EXAMPLES" not in os.environ,
        database=None if "PELAGRIN_FUZZ_EXAMPLES" not in os.environ else settings.default.database,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much, HealthCheck.data_too_large],
    )
    TALLY.clear()
    try:
        with native_output_discarded():
            run_state_machine_as_test(SimulatorMachine, settings=fuzz_settings)
    finally:
        bounds.close()
        os.close(real_stderr)
        print(f"\n{EXAMPLES} examples; calls: {dict(sorted(TALLY.items()))}")
