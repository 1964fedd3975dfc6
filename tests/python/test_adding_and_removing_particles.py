"""Particles put into and taken out of a run under way, without a reset.

Each change is checked against the same state reached through
reset_with_ids: the same ids, entry steps, positions and counts, and the
same bits in every step after it. The twin is a copy of the simulator taken
just before the change, so both share the generator's exact state.
"""

import copy
import pickle

import numpy as np
import pytest

import pelagrin

SEA_FROM = 2  # columns y < 2 are land


def spill(cap=2, drift=0.0):
    """A small sea with land along one side; `drift` carries particles off the map along x."""
    grid = np.ones((20, 15), dtype=np.int32)
    grid[:, :SEA_FROM] = 0
    sim = pelagrin.pelagrin(grid, _dt=1.0, _gamma=1.5, _flow=4.0, _number_of_sources=2,
                            _max_contamination_value=cap, _source_fuel=500, _random_seed=4)
    v = np.full((15, 20), drift)
    sim.reset(5, _source_points_pos=np.array([[4, 12], [6, 9]], dtype=np.int32), _v=v, _u=np.zeros((15, 20)),
              _wind_speed=[0.0, 0.0])
    return sim


def state(sim):
    return {name: np.array(getattr(sim, name))
            for name in ("contamination_position", "particle_ids", "entry_steps", "density")}


def assert_same(sim, twin):
    for name, value in state(sim).items():
        np.testing.assert_array_equal(value, getattr(twin, name), err_msg=name)


def placed_again(twin, sim, steps):
    """The twin given, through reset_with_ids, the particles and identity `sim` has now."""
    ids, entries, positions = np.array(sim.particle_ids), np.array(sim.entry_steps), np.array(sim.contamination_position)
    twin.reset_with_ids(ids, entries, -1, np.array(twin.source_points), np.array(twin.v), np.array(twin.u),
                        np.array(twin.wind_speed), positions, steps, False)


def run(sim, steps):
    for _ in range(steps):
        sim.step()


@pytest.mark.parametrize(
    ("steps_before", "drift", "positions"),
    [
        pytest.param(0, 0.0, [[3.25, 17.5], [6.75, 2.0]], id="at-the-start"),
        # Three into one cell of cap 2, one of them into a cell already full.
        pytest.param(6, 0.0, [[4.5, 4.5, 4.5, 4.5], [6.5, 6.5, 6.5, 6.25]], id="above-the-cap"),
        # Particles leave the map before and after, so the ids have drops still to settle.
        pytest.param(8, 1.3, [[0.5, 19.99], [14.9, 2.0]], id="with-drops-pending"),
    ],
)
def test_added_particles_are_a_reset_with_ids_that_keeps_the_run(steps_before, drift, positions):
    sim = spill(drift=drift)
    run(sim, steps_before)
    issued = int(sim.particle_ids.max()) + 1
    twin = copy.copy(sim)
    afloat = sim.contamination_position.shape[1]
    sim.add_particles(positions)
    count = len(positions[0])
    np.testing.assert_array_equal(sim.particle_ids[afloat:], np.arange(issued, issued + count))
    np.testing.assert_array_equal(sim.entry_steps[afloat:], np.full(count, steps_before))
    np.testing.assert_array_equal(sim.contamination_position[:, afloat:], positions)
    assert sim.density.sum() == afloat + count
    placed_again(twin, sim, steps_before)
    assert_same(sim, twin)
    for _ in range(25):
        sim.step()
        twin.step()
        assert_same(sim, twin)
    if drift:
        assert sim.particle_ids.min() > 0  # the run did drop particles


@pytest.mark.parametrize(
    "chosen",
    [
        pytest.param(lambda ids: ids[[0, 3, 7]], id="some"),
        pytest.param(lambda ids: ids[::-1][:5], id="the-largest-ids-in-any-order"),
        pytest.param(lambda ids: ids, id="all"),
    ],
)
@pytest.mark.parametrize("ascending", [True, False], ids=["ids-in-order", "ids-out-of-order"])
def test_removed_particles_are_a_reset_with_ids_that_keeps_the_run(chosen, ascending):
    sim = spill()
    run(sim, 5)
    if not ascending:
        # A reset that gave the ids out of order: they are then found by a pass over the particles.
        count = sim.contamination_position.shape[1]
        shuffled = np.random.default_rng(1).permutation(count) * 3 + 1000
        sim.reset_with_ids(shuffled, np.array(sim.entry_steps), -1, np.array(sim.source_points), np.array(sim.v),
                           np.array(sim.u), np.array(sim.wind_speed), np.array(sim.contamination_position), 5, False)
    largest = int(sim.particle_ids.max())
    twin = copy.copy(sim)
    removed = chosen(np.array(sim.particle_ids))
    kept = ~np.isin(sim.particle_ids, removed)
    expected = {name: value[..., kept] for name, value in state(sim).items() if name != "density"}
    sim.remove_particles(removed)
    for name, value in expected.items():
        np.testing.assert_array_equal(getattr(sim, name), value, err_msg=name)
    assert sim.density.sum() == kept.sum()
    placed_again(twin, sim, 5)
    assert_same(sim, twin)
    for _ in range(25):
        sim.step()
        twin.step()
        assert_same(sim, twin)
    # Ids issued after the removal, that of the largest included, are new ones.
    assert sim.particle_ids[sim.entry_steps > 5].min() > largest


def test_an_id_removed_is_never_issued_again_through_copies_and_pickles():
    sim = spill()
    run(sim, 3)
    largest = int(sim.particle_ids.max())
    sim.remove_particles([largest])
    restored = pickle.loads(pickle.dumps(sim))
    for each in (sim, restored):
        each.add_particles([[10.5], [7.5]])
        np.testing.assert_array_equal(each.particle_ids[-1:], [largest + 1])
    assert_same(sim, restored)
    run(sim, 10)
    run(restored, 10)
    assert_same(sim, restored)
    assert np.all(np.diff(sim.particle_ids) > 0)


def test_a_snapshot_after_adding_and_removing_steps_to_the_same_bits():
    sim = spill(drift=0.4)
    run(sim, 4)
    sim.add_particles([[5.5, 6.5, 7.5], [8.5, 8.5, 8.5]])
    sim.remove_particles(sim.particle_ids[1::3])
    restored = pickle.loads(pickle.dumps(sim))
    assert_same(sim, restored)
    for _ in range(20):
        sim.step()
        restored.step()
    assert_same(sim, restored)


@pytest.mark.parametrize(
    ("change", "message"),
    [
        pytest.param(lambda s: s.add_particles(np.zeros((3, 2))),
                     "bad added particle positions shape 2x3 when it should be 2xK", id="add-shape"),
        pytest.param(lambda s: s.add_particles([[3.5, 20.0], [6.5, 6.5]]),
                     "bad added particle position 20,6.5 of particle 1 is outside the map", id="add-outside"),
        pytest.param(lambda s: s.add_particles([[3.5, 8.5], [6.5, np.nan]]),
                     "bad added particle position 8.5,nan of particle 1 is outside the map", id="add-nan"),
        pytest.param(lambda s: s.add_particles([[3.5, 8.5], [6.5, 1.5]]),
                     "bad added particle position 8.5,1.5 of particle 1 is not visitable", id="add-on-land"),
        pytest.param(lambda s: s.remove_particles([1, 10**6]),
                     "bad particle id 1000000: no particle afloat has it", id="remove-unknown"),
        pytest.param(lambda s: s.remove_particles([2, 1, 2]), "bad particle id 2: given twice", id="remove-twice"),
    ],
)
def test_a_refused_change_prints_its_line_and_changes_nothing(change, message, capfd):
    sim = spill()
    run(sim, 3)
    twin = copy.copy(sim)
    capfd.readouterr()
    with pytest.raises(RuntimeError) as refusal:
        change(sim)
    assert str(refusal.value) == message
    assert capfd.readouterr().out == message + "\n"
    assert_same(sim, twin)
    sim.step()
    twin.step()
    assert_same(sim, twin)


@pytest.mark.parametrize("change", [lambda s: s.add_particles([[3.5], [6.5]]), lambda s: s.remove_particles([0])],
                         ids=["add", "remove"])
def test_changes_need_a_scenario(change):
    sim = pelagrin.pelagrin(np.ones((4, 4), dtype=np.int32), _random_seed=1)
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        change(sim)


def test_empty_changes_change_nothing():
    sim = spill()
    run(sim, 2)
    twin = copy.copy(sim)
    sim.add_particles(np.zeros((2, 0)))
    sim.remove_particles(np.zeros(0, dtype=np.int64))
    assert_same(sim, twin)
