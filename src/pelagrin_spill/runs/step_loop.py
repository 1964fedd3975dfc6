"""The one step loop of every run: the simulator, processes that act between its steps, recorders that watch.

A run, a run kept in memory and each member of an ensemble go through
``run_steps``. Each step goes in this order:

1. every process's ``before_step``, in the order of the list (a run's list is
   made by ``processes.RunParts.processes``: the forcing's fields for the
   step, the particles released at its start, the oil they carry, then the
   stranded oil that floats off the shore again);
2. the simulator's step;
3. every process's ``after_step``, in the same order (the shore takes off the
   particles that stayed against it, the fates note who left the map, the oil
   follows both and weathers what is still afloat, the stranded particles go
   on the shore);
4. every recorder's ``after_step``, which by default records the step when it
   is one of those the run stores.

A process acts on the simulator; a recorder only reads it. What a process
finds out for the others in a step (the particles stranded, those that left
the map) it leaves on the ``RunState`` for the processes after it and for the
recorders. A new process or a new output is a new class in one of the lists,
never a branch here; a planner's response action is a process too.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.runs.progress import Progress, counted
from pelagrin_spill.runs.stored_steps import SaveSchedule
from pelagrin_spill.oil.stranding import NONE_STRANDED, Stranded

NO_IDS = np.zeros(0, dtype=np.int64)


class RunState:
    """The simulator and what the processes found out in the step that has just been taken."""

    def __init__(self, sim: Any, schedule: SaveSchedule) -> None:
        self.sim = sim
        self.schedule = schedule
        self.step = 0  # the steps taken
        self.stored = False  # whether the run stores the grids after this step
        self.stranded: Stranded = NONE_STRANDED  # taken off the water on the coast in the step
        self.gone: np.ndarray = NO_IDS  # ids that left the map in the step
        self._counts: np.ndarray | None = None
        self._density: np.ndarray | None = None

    def begin(self, step: int) -> None:
        self.step = step
        self.stored = self.schedule.includes(step)
        self.stranded, self.gone = NONE_STRANDED, NO_IDS
        self._counts = self._density = None

    @property
    def counts(self) -> np.ndarray:
        """Particles per cell after the step, [x, y] (a copy, read once per step)."""
        if self._counts is None:
            self._counts = np.array(self.sim.density)
        return self._counts

    @property
    def density(self) -> np.ndarray:
        """The smoothed density after the step, [x, y], 1 = a cell at the cap (read once per step)."""
        if self._density is None:
            self._density = self.sim.get_normalized_density(gaussian=True)
        return self._density


class Process:
    """Acts on the simulator between steps; the hooks do nothing unless a process needs them."""

    def before_step(self, run: RunState) -> None:
        """Before step ``run.step``."""

    def after_step(self, run: RunState) -> None:
        """After step ``run.step``, before the recorders see it."""


class Recorder:
    """Watches the run: the start, every step (by default only the stored ones, in ``record``), the end."""

    def start(self, run: RunState) -> None:
        """Before the first step, once the simulator holds its first particles."""

    def after_step(self, run: RunState) -> None:
        if run.stored:
            self.record(run)

    def record(self, run: RunState) -> None:
        """A stored step."""

    def close(self) -> None:
        """Releases what the recorder holds open, whether or not the run ended well."""


def run_steps(sim: Any, steps: int, processes: Sequence[Process], recorders: Sequence[Recorder],
              schedule: SaveSchedule | None = None, progress: Progress = False, label: str = "pelagrin run") -> RunState:
    """Runs ``steps`` steps of ``sim`` with the processes acting and the recorders watching; the state at the end.

    A failure of the simulator or of a process in a step ends the run with one line naming the step.
    """
    run = RunState(sim, SaveSchedule(steps) if schedule is None else schedule)
    # The hooks a process leaves as they are do nothing: only the others are called, a few hundred thousand
    # times in a long ensemble.
    before = [process.before_step for process in processes if _overrides(process, "before_step")]
    after = [process.after_step for process in processes if _overrides(process, "after_step")]
    watching = [recorder.after_step for recorder in recorders]
    for recorder in recorders:
        recorder.start(run)
    for step in counted(range(1, steps + 1), progress, label, "step"):
        run.begin(step)
        try:
            for hook in before:
                hook(run)
            sim.step()
            for hook in after:
                hook(run)
        except RuntimeError as error:
            raise PelagrinError(f"the simulator failed at step {step}: {error}") from None
        for hook in watching:
            hook(run)
    return run


def _overrides(process: Process, hook: str) -> bool:
    return getattr(type(process), hook) is not getattr(Process, hook)
