"""Stranded particles that float off again: put back into the simulator, each still the particle it was.

The shore (:mod:`pelagrin_spill.oil.shore`) draws, before every step, which
stranded particles leave it; they go back into the simulator at the position
they stranded at (``add_particles``), which gives them new ids above every id
issued (it never issues an id twice). A run's records follow its particles
from their release to their end, so every id the simulator issues for a
particle put back is the *alias* of the particle it was: the run's particle
id, below the particles the run can release. The simulator issues its ids
one after another, so a particle it releases (or a source emits) after some
were put back has for its run id its own id less the ids issued to particles
put back before it. The particle fates and the
trajectories see run ids (:meth:`Refloating.view`); the stranding clock and
the oil follow the simulator's ids, as before, and the oil is told the new
id of each particle put back.

A run without refloating uses :data:`SAME_IDS`, which changes nothing.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from pelagrin_spill.oil.shore import Shore
from pelagrin_spill.oil.stranding import Stranded


@dataclass(frozen=True)
class PutBack:
    """Particles put back on the water before a step: the ids they stranded with, their new ids, and cells."""

    stranded_ids: np.ndarray
    new_ids: np.ndarray
    cells: np.ndarray  # 2 x n, x and y


NONE_PUT_BACK = PutBack(np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64), np.zeros((2, 0), dtype=np.int64))


class SameIds:
    """The ids of a run whose particles never come back: the simulator's own."""

    def view(self, sim: Any) -> Any:
        return sim

    def run_ids(self, ids: np.ndarray) -> np.ndarray:
        return ids

    def sim_ids(self, ids: np.ndarray) -> np.ndarray:
        return ids


SAME_IDS = SameIds()


class _RunView:
    """The simulator as the run's records read it: its particles under their run ids."""

    def __init__(self, sim: Any, run_ids: np.ndarray) -> None:
        self._sim = sim
        self.particle_ids = run_ids

    def __getattr__(self, name: str) -> Any:
        return getattr(self._sim, name)


class Refloating(SameIds):
    """The shore of one run and the aliases of the particles it puts back.

    ``particles`` is every particle the run can release (their ids are the run ids); ``time_step_s`` the step.
    """

    def __init__(self, shore: Shore, particles: int, time_step_s: float) -> None:
        self.shore = shore
        self.time_step_s = time_step_s
        # The simulator ids issued to particles put back, in increasing order, and the run id of each.
        self._put_back = np.zeros(0, dtype=np.int64)
        self._run_of_put_back = np.zeros(0, dtype=np.int64)
        self._sim_of = np.full(particles, -1, dtype=np.int64)  # by run id: its simulator id now, once put back

    def strand(self, stranded: Stranded) -> None:
        """The particles a step stranded go on the shore."""
        self.shore.land(stranded.ids, stranded.positions, stranded.cells)

    def before_step(self, sim: Any) -> PutBack:
        """Puts back on the water the particles that leave the shore over the coming step."""
        floated = self.shore.float_off(self.time_step_s)
        if floated.ids.size == 0:
            return NONE_PUT_BACK
        run_ids = self.run_ids(floated.ids)  # taken before the new ids count among those put back
        sim.add_particles(floated.positions)
        new_ids = np.array(np.asarray(sim.particle_ids)[-floated.ids.size :], dtype=np.int64)
        self._put_back = np.concatenate([self._put_back, new_ids])
        self._run_of_put_back = np.concatenate([self._run_of_put_back, run_ids])
        self._sim_of[run_ids] = new_ids
        return PutBack(floated.ids, new_ids, floated.cells)

    def view(self, sim: Any) -> Any:
        return _RunView(sim, self.run_ids(np.asarray(sim.particle_ids)))

    def run_ids(self, ids: np.ndarray) -> np.ndarray:
        if ids.size == 0 or self._put_back.size == 0:
            return ids
        ids = np.asarray(ids, dtype=np.int64)
        before = np.searchsorted(self._put_back, ids)  # the ids put back below each
        at = np.minimum(before, self._put_back.size - 1)
        put_back = self._put_back[at] == ids
        return np.where(put_back, self._run_of_put_back[at], ids - before)

    def sim_ids(self, ids: np.ndarray) -> np.ndarray:
        if ids.size == 0 or self._put_back.size == 0:
            return ids
        ids = np.asarray(ids, dtype=np.int64)
        now = self._sim_of[ids]
        # A particle never put back: its run id plus the ids put back below its own id; below the k-th id put
        # back (from 0) lie (that id - k) particles never put back.
        never_below = self._put_back - np.arange(self._put_back.size)
        sim_ids: np.ndarray = np.where(now >= 0, now, ids + np.searchsorted(never_below, ids, side="right"))
        return sim_ids

    def summary_line(self) -> str:
        half_life = self.shore.half_life_s
        rule = "never" if half_life is None else f"half-life {half_life / 3600.0:g} h"
        return (f"floated off:         {self.shore.floated_off} particles (refloat {rule}), "
                f"{int(self.shore.ids.size)} on the shore at the end")


def refloating_for(scenario: Any, particles: int, seed: int | None = None) -> Refloating | None:
    """The refloating of a run that strands oil and lets it float off (``refloat_half_life_s`` not None).

    ``seed`` is the run's (an ensemble member's); None: the scenario's.
    """
    if getattr(scenario, "strand_after_s", None) is None:
        return None
    half_life = getattr(scenario, "refloat_half_life_s", None)
    if half_life is None:
        return None
    assert scenario.clock is not None
    shore = Shore(scenario.grid.shape, half_life, int(scenario.seed if seed is None else seed))
    return Refloating(shore, particles, scenario.clock.time_step_s)
