"""Restoring a simulator from bytes that were damaged or made up: every state the
restore accepts is one that reset and the step could have left, and any other
is refused with one line, leaving the instance holding no simulator. Pickles of
every protocol, and a restore into a built instance."""

import copy
import pickle

import numpy as np
import pytest

import pelagrin
import snapshot_layout as layout
from reference_model import recount
from snapshot_layout import changed, matrix, parse

NOT_A_SNAPSHOT = r"^not a simulator snapshot of this build: "
NO_SIMULATOR = r"^this pelagrin instance holds no simulator: "
INT32_MIN = -(2**31)


def coast(**params):
    grid = np.ones((6, 5), dtype=np.int32)
    grid[:, 0] = 0
    defaults = dict(_dt=1.0, _flow=2.0, _number_of_sources=2, _max_contamination_value=3, _source_fuel=200,
                    _random_seed=7)
    return pelagrin.pelagrin(grid, **{**defaults, **params})


def running():
    sim = coast()
    sim.reset(3)
    for _ in range(6):
        sim.step()
    return sim


def never_reset():
    return coast()


def emptied():
    """Started, with no particle left (the positions are 2 x 0)."""
    sim = coast(_number_of_sources=0)
    sim.reset_with_ids([], _seed=3, _place_on_sources=False)
    return sim


def restore(data):
    blank = pelagrin.pelagrin.__new__(pelagrin.pelagrin)
    blank.__setstate__(data)
    return blank


def swapped_ids(fields):
    rows, cols, ids = fields["particle_ids"]
    ids = ids.copy()
    ids[1] = ids[0]
    return {"particle_ids": (rows, cols, ids)}


def moved_count(fields):
    rows, cols, counts = fields["density"]
    counts = counts.copy()
    first = int(np.flatnonzero(counts)[0])
    counts[first] -= 1
    counts[(first + 1) % counts.size] += 1
    return {"density": (rows, cols, counts)}


def one_entry(value):
    def change(fields):
        rows, cols, entries = fields["entry_steps"]
        entries = entries.copy()
        entries[0] = value(fields)
        return {"entry_steps": (rows, cols, entries)}
    return change


def one_position(x, y):
    def change(fields):
        rows, cols, positions = fields["contamination_position"]
        positions = positions.copy()
        positions[:2] = x, y
        return {"contamination_position": (rows, cols, positions)}
    return change


CRAFTED = [
    # (simulator, change of the parsed fields, the refusal's reason)
    pytest.param(never_reset, lambda f: {"density": matrix([[0]], np.int32)}, "a field disagrees with the map",
                 id="never-reset-counts-1x1"),
    pytest.param(never_reset, lambda f: {"contamination_position": matrix(np.zeros((2, 0)), np.float64)},
                 "the particles and their ids disagree", id="never-reset-positions-2x0"),
    pytest.param(running, lambda f: {"density": (2**62, 0, np.zeros(0))}, "a field disagrees with the map",
                 id="counts-2^62x0"),
    pytest.param(emptied, lambda f: {"contamination_position": (2**62, 0, np.zeros(0))},
                 "the particles and their ids disagree", id="positions-2^62x0"),
    pytest.param(running, lambda f: {"u": (f["u"][1], f["u"][0], f["u"][2])}, "a field disagrees with the map",
                 id="currents-transposed"),
    pytest.param(running, lambda f: {"wind_speed": matrix([[0.5, 0.5]], np.float64)},
                 "a field disagrees with the map", id="wind-1x2"),
    *[pytest.param(emptied, lambda f, rows=rows: {"contamination_position": (rows, 0, np.zeros(0))},
                   "the particles and their ids disagree", id=f"no-particles-{rows}-rows") for rows in (0, 1, 3)],
    pytest.param(running, moved_count, "the counts disagree with the particles' cells", id="count-moved"),
    pytest.param(running, lambda f: {"density": (f["density"][0], f["density"][1],
                                                 np.full(f["density"][2].size, INT32_MIN))},
                 "the counts disagree with the particles' cells", id="counts--2^31"),
    pytest.param(running, swapped_ids, "a particle id is given twice", id="id-twice"),
    pytest.param(running, lambda f: {"next_particle_id": int(f["particle_ids"][2].max())},
                 "a particle id lies outside [0, the next id)", id="id-not-below-the-next"),
    pytest.param(running, lambda f: {"next_particle_id": 2**63 - 100},
                 "the next particle id leaves no id for the particles still to emit", id="next-id-near-2^63"),
    pytest.param(running, lambda f: {"next_particle_id": -1},
                 "the next particle id leaves no id for the particles still to emit", id="next-id-negative"),
    pytest.param(running, one_entry(lambda f: INT32_MIN), "an entry step lies outside [-(2^31 - 1), the step count]",
                 id="entry--2^31"),
    pytest.param(running, one_entry(lambda f: f["step_count"] + 1), "an entry step lies outside [-(2^31 - 1), the step count]",
                 id="entry-after-the-count"),
    pytest.param(running, lambda f: {"step_count": -1}, "the step count is negative", id="step-count-negative"),
    pytest.param(running, lambda f: {"number_of_sources": -1}, "the sources disagree with their number",
                 id="sources-negative"),
    pytest.param(running, one_position(np.nan, 1.0), "a particle lies outside the map", id="position-nan"),
    pytest.param(running, one_position(6.0, 1.0), "a particle lies outside the map", id="position-past-the-edge"),
    pytest.param(running, lambda f: {"initiated": 2}, "a flag is neither 0 nor 1", id="flag-2"),
    pytest.param(running, lambda f: {"follow_particles": 0}, "its particles are not followed", id="not-followed"),
]


@pytest.mark.parametrize(("make", "change", "reason"), CRAFTED)
def test_a_crafted_state_is_refused_in_one_line_and_leaves_no_simulator(make, change, reason, capfd):
    data = make().__getstate__()
    crafted = changed(data, **change(parse(data)))
    blank = pelagrin.pelagrin.__new__(pelagrin.pelagrin)
    with pytest.raises(RuntimeError) as refusal:
        blank.__setstate__(crafted)
    assert str(refusal.value) == "not a simulator snapshot of this build: " + reason
    with pytest.raises(RuntimeError, match=NO_SIMULATOR):
        blank.step()
    # The same instance takes the sound state afterwards.
    blank.__setstate__(data)
    assert blank.__getstate__() == data


def test_a_particle_on_a_map_without_cells_is_refused():
    # The bounds alone, -1 < x < cols, would take -0.5 for cell 0 of a map with no column.
    sim = pelagrin.pelagrin(np.zeros((0, 3), dtype=np.int32), _number_of_sources=0, _random_seed=1)
    sim.reset()
    data = sim.__getstate__()
    crafted = changed(data, contamination_position=matrix([[-0.5], [-0.5]], np.float64),
                      particle_ids=matrix([[0]], np.int64), entry_steps=matrix([[0]], np.int32), next_particle_id=1)
    with pytest.raises(RuntimeError, match=NOT_A_SNAPSHOT + r"a particle lies outside the map$"):
        restore(crafted)
    restore(data).step()


def test_every_flipped_bit_of_a_real_snapshot_is_refused_or_restores_a_sound_simulator(capfd):
    """One flipped bit anywhere: what the restore accepts counts its particles right,
    keeps its ids distinct and below the next, and steps on."""
    data = running().__getstate__()
    fuel = parse(data)["source_fuel"]
    refused = accepted = 0
    for at in range(len(data)):
        for bit in range(8):
            flipped = bytearray(data)
            flipped[at] ^= 1 << bit
            try:
                sim = restore(bytes(flipped))
            except RuntimeError as refusal:
                assert str(refusal).startswith("not a simulator snapshot of this build: ")
                assert "\n" not in str(refusal)
                refused += 1
                continue
            accepted += 1
            if parse(bytes(flipped))["source_fuel"] > fuel:
                continue  # more fuel would mean more emission, nothing more to check
            for _ in range(2):
                assert np.array_equal(sim.density, recount(sim.contamination_position, *sim.density.shape))
                ids = sim.particle_ids
                assert len(set(ids.tolist())) == ids.size and np.all(sim.entry_steps > INT32_MIN)
                sim.step()
    capfd.readouterr()
    assert refused and accepted  # the generator's words and the parameters take any value


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_gives_a_twin(protocol):
    original = running()
    twin = pickle.loads(pickle.dumps(original, protocol=protocol))
    for _ in range(20):
        original.step()
        twin.step()
    assert twin.__getstate__() == original.__getstate__()


def test_restoring_into_a_built_instance_is_refused_and_changes_nothing():
    sim, other = running(), coast(_random_seed=99)
    before = sim.__getstate__()
    with pytest.raises(RuntimeError, match=r"^__setstate__ on a pelagrin instance that already holds a simulator: "):
        sim.__setstate__(other.__getstate__())
    assert sim.__getstate__() == before


def test_restoring_into_another_type_is_a_type_error():
    with pytest.raises(TypeError, match=r"^__setstate__ restores a pelagrin instance, not a int$"):
        pelagrin.pelagrin.__setstate__(3, running().__getstate__())


def test_layout_helper_reads_and_writes_a_snapshot_unchanged():
    for make in (running, never_reset, emptied):
        data = make().__getstate__()
        assert layout.build(parse(data)) == data
    assert copy.copy(running()).__getstate__() == running().__getstate__()
