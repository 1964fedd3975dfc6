"""The step loop: processes act around each step in their list's order, recorders see the stored steps."""

from __future__ import annotations

import numpy as np
import pelagrin
import pytest

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.runs.stored_steps import SaveSchedule
from pelagrin_spill.runs.step_loop import Process, Recorder, run_steps


class Noting(Process):
    def __init__(self, name, calls):
        self.name, self.calls = name, calls

    def before_step(self, run):
        self.calls.append((self.name, "before", run.step, run.sim.particle_ids.size))

    def after_step(self, run):
        self.calls.append((self.name, "after", run.step, run.sim.particle_ids.size))


class Skimmer(Process):
    """A response action: takes the oldest particle off the water before each step."""

    def before_step(self, run):
        run.sim.remove_particles(np.asarray(run.sim.particle_ids)[:1].copy())


class Watching(Recorder):
    def __init__(self, calls):
        self.calls = calls

    def start(self, run):
        self.calls.append(("recorder", "start", run.step, int(run.counts.sum())))

    def record(self, run):
        self.calls.append(("recorder", "stored", run.step, int(run.counts.sum())))


def _sim():
    # Far from the edges, so that no particle leaves the map but those the skimmer takes.
    sim = pelagrin.pelagrin(np.ones((400, 400), np.int32), _number_of_sources=1, _source_fuel=0, _random_seed=3)
    sim.reset(_contamination_position=np.array([[200.0, 200.5, 201.0, 199.5, 200.2], [200.0] * 5]))
    return sim


def test_processes_act_in_order_around_each_step_and_recorders_see_the_stored_steps():
    calls = []
    processes = [Noting("first", calls), Skimmer(), Noting("second", calls)]
    run_steps(_sim(), 3, processes, [Watching(calls)], SaveSchedule(3, every=2))
    assert calls == [
        ("recorder", "start", 0, 5),
        ("first", "before", 1, 5), ("second", "before", 1, 4), ("first", "after", 1, 4), ("second", "after", 1, 4),
        ("first", "before", 2, 4), ("second", "before", 2, 3), ("first", "after", 2, 3), ("second", "after", 2, 3),
        ("recorder", "stored", 2, 3),
        ("first", "before", 3, 3), ("second", "before", 3, 2), ("first", "after", 3, 2), ("second", "after", 3, 2),
        ("recorder", "stored", 3, 2),  # the last step is always stored
    ]


def test_a_failure_in_a_step_is_one_line_naming_the_step():
    class Refusing(Process):
        def after_step(self, run):
            if run.step == 2:
                raise RuntimeError("no room left")

    with pytest.raises(PelagrinError, match=r"^the simulator failed at step 2: no room left$"):
        run_steps(_sim(), 4, [Refusing()], [])
