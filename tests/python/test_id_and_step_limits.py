"""The largest step count and the largest particle id: a reset refuses what would
take either past its type's range, the step refuses to count past 2^31 - 1, and
no id or entry step ever wraps to a negative value."""

import pickle

import numpy as np
import pytest

import pelagrin
from snapshot_layout import changed

INT32_MAX, INT64_MAX = 2**31 - 1, 2**63 - 1
PARTICLES = np.array([[2.5, 3.5], [1.5, 2.5]])


def spill(fuel=10):
    # Emits one particle a step while fuel lasts.
    return pelagrin.pelagrin(np.ones((6, 5), dtype=np.int32), _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.0, _flow=1.5, _number_of_sources=1,
                             _max_contamination_value=50, _source_fuel=fuel, _random_seed=3)


def test_the_last_countable_step_is_taken_and_the_next_refused():
    sim = spill()
    sim.reset_with_ids([7, 8], [INT32_MAX - 1, INT32_MAX - 1], _seed=1, _contamination_position=PARTICLES,
                       _step_count=INT32_MAX - 1)
    sim.step()
    assert sim.entry_steps[-1] == INT32_MAX  # the particle emitted by that step
    before = sim.__getstate__()
    with pytest.raises(RuntimeError, match=r"^the step count is at its largest, 2\^31 - 1: no further step can be counted$"):
        sim.step()
    assert sim.__getstate__() == before
    # A restored copy is as far along, and refuses too.
    with pytest.raises(RuntimeError, match=r"^the step count is at its largest"):
        pickle.loads(pickle.dumps(sim)).step()


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        pytest.param(dict(_step_count=INT32_MAX),
                     "bad step count 2147483647: a step from it would pass the largest step count, 2^31 - 1",
                     id="step-count-at-the-limit"),
        pytest.param(dict(entry_steps=[0, -(2**31)]),
                     "bad entry step -2147483648 of particle 1: entry steps lie in [-(2^31 - 1), 0], the step count",
                     id="entry-step--2^31"),
        pytest.param(dict(entry_steps=[5, 0], _step_count=4),
                     "bad entry step 5 of particle 0: entry steps lie in [-(2^31 - 1), 4], the step count",
                     id="entry-step-after-the-count"),
        # The step taken has used one of the fuel's ten particles.
        pytest.param(dict(particle_ids=[1, INT64_MAX - 9]),
                     "bad particle id 9223372036854775798: the 9 particles the sources can still emit would take "
                     "ids past 2^63 - 1", id="id-leaving-too-few-for-the-fuel"),
    ],
)
def test_a_reset_past_a_limit_is_refused_and_changes_nothing(arguments, message, capfd):
    sim, twin = spill(), spill()
    for each in (sim, twin):
        each.reset(2)
        each.step()
    capfd.readouterr()
    arguments = {"particle_ids": [1, 2], **arguments}
    with pytest.raises(RuntimeError) as refusal:
        sim.reset_with_ids(_seed=4, _contamination_position=PARTICLES, **arguments)
    assert str(refusal.value) == message
    assert capfd.readouterr().out == message + "\n"
    assert sim.__getstate__() == twin.__getstate__()


def test_ids_up_to_the_limit_are_issued_and_none_wraps():
    # The largest id that leaves one for each particle still to emit.
    sim = spill(fuel=10)
    highest = INT64_MAX - 11
    sim.reset_with_ids([0, highest], _seed=1, _contamination_position=PARTICLES)
    for _ in range(30):
        sim.step()
    ids = sim.particle_ids
    assert ids.max() == INT64_MAX - 1 and ids.min() >= 0
    np.testing.assert_array_equal(ids[-10:], np.arange(highest + 1, INT64_MAX, dtype=np.int64))
    # No id is left, so a reset or an addition that would issue one is refused; a reset that issues none is not.
    message = ("cannot issue 2 particle ids from 9223372036854775807 with 0 particles still to emit: ids lie below "
               "2^63 - 1")
    for change in (lambda: sim.reset(_contamination_position=PARTICLES), lambda: sim.add_particles(PARTICLES)):
        with pytest.raises(RuntimeError) as refusal:
            change()
        assert str(refusal.value) == message
    sim.reset_with_ids([], _place_on_sources=False)


def test_a_snapshot_whose_next_id_leaves_too_few_is_refused():
    sim = spill(fuel=10)
    sim.reset(1)
    crafted = changed(sim.__getstate__(), next_particle_id=INT64_MAX - 5)
    blank = pelagrin.pelagrin.__new__(pelagrin.pelagrin)
    with pytest.raises(RuntimeError, match=r"^not a simulator snapshot of this build: the next particle id leaves"):
        blank.__setstate__(crafted)
