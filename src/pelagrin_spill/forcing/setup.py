"""The forcing of a scenario: one object shared by a run or by every member of an ensemble.

It holds the forcing read around the map for the run's times and, for each
simulator started with it, that run's updater (with the member's own
perturbation), kept in a weak mapping so that it goes with its simulator.
The scenario calls ``first_fields`` when it starts a simulator and
``before_step`` before each of its steps.
"""

from __future__ import annotations

import threading
import weakref
from collections.abc import Callable
from dataclasses import dataclass, field, replace
from typing import Any, ClassVar

import numpy as np

from pelagrin_spill.forcing import times as timing
from pelagrin_spill.forcing.kinds import KINDS
from pelagrin_spill.forcing.paths import file_names, recorded_files
from pelagrin_spill.forcing.perturb import member_offsets
from pelagrin_spill.forcing.process_local import ProcessLocal
from pelagrin_spill.forcing.update import ForcingFields, Updater


@dataclass
class ForcingSetup(ProcessLocal):
    """``forcing`` is the run's forcing without perturbation; ``files`` records what it was read from.

    ``wind_sigma`` and ``current_sigma`` (m/s) perturb each member by a
    constant vector drawn from its seed; 0 leaves the forcing as it is.
    """

    forcing: ForcingFields
    files: dict[str, list[str]]
    wind_sigma: float = 0.0
    current_sigma: float = 0.0
    notes: tuple[str, ...] = ()  # what the user should know about how the files were read
    outside_coverage: str = "refuse"  # what cells beyond a forcing's coverage get (series.OUTSIDE_COVERAGE)
    _runs: weakref.WeakKeyDictionary[Any, Any] = field(default_factory=weakref.WeakKeyDictionary, init=False, repr=False)
    _lock: threading.Lock = field(default_factory=threading.Lock, init=False, repr=False)
    # The runs belong to the process that started them; a Dask worker keeps its own.
    PROCESS_LOCAL: ClassVar[dict[str, Callable[[], object]]] = {"_runs": weakref.WeakKeyDictionary, "_lock": threading.Lock}

    def first_fields(self, sim: Any, seed: int) -> dict[str, np.ndarray]:
        """Starts the forcing of a run on ``sim``; returns the ``reset`` arguments of its first fields."""
        forcing = self.forcing
        if self.wind_sigma or self.current_sigma:
            wind, current = member_offsets(seed, self.wind_sigma, self.current_sigma)
            forcing = replace(forcing, wind_offset=wind, current_offset=current)
        with self._lock:
            self._runs[sim] = Updater(forcing)
        return forcing.initial_reset()

    def before_step(self, sim: Any, step: int) -> None:
        """Before step ``step`` (1, 2, ...) of the run on ``sim``."""
        with self._lock:
            updater = self._runs[sim]
        updater.before_step(sim, step - 1)

    def currents_at(self, step: float) -> tuple[np.ndarray, np.ndarray] | None:
        """The current files' east and north components (m/s) at step ``step`` of the run; None without them."""
        files = self.forcing.currents
        return None if files is None else files.at(self.forcing.clock.time_of(step))

    def winds_at(self, step: float) -> tuple[np.ndarray, np.ndarray] | None:
        """The wind files' east and north components (m/s) at step ``step`` of the run; None without them."""
        files = self.forcing.winds
        return None if files is None else files.at(self.forcing.clock.time_of(step))

    def outside_cells(self) -> np.ndarray | None:
        """(rows, cols) bool: the cells beyond the coverage of some kind of forcing files; None if none is."""
        kinds = (self.forcing.currents, self.forcing.winds, self.forcing.stokes)
        marks = [f.outside for f in kinds if f is not None and f.outside is not None]
        return None if not marks else np.logical_or.reduce(marks)

    def outside_note(self, share: float) -> str:
        """The summary's line on the particles' time beyond the coverage, ``share`` of it in [0, 1]."""
        there = {"still": "still water there", "fallback": "the fallback forcing there"}[self.outside_coverage]
        return f"outside forcing:     {100.0 * share:.1f}% of the particles' time was beyond the files' coverage ({there})"

    def announce(self) -> str:
        """What forces the run, in one line: files, the run's times, updates, perturbations."""
        clock = self.forcing.clock
        given = [f"{KINDS[kind].name} from {file_names(paths)}" for kind, paths in self.files.items()]
        every = self.forcing.update_every
        parts = [
            ", ".join(given) or "uniform wind and current",
            f"{timing.show(clock.start_s)} to {timing.show(clock.end_s)} UTC",
        ]
        if self.files:
            parts.append("fields updated every step" if every == 1 else f"fields updated every {every} steps")
        for name, sigma in (("wind", self.wind_sigma), ("currents", self.current_sigma)):
            if sigma:
                parts.append(f"each member's {name} shifted by a draw of {sigma:g} m/s per component")
        return "; ".join([*parts, *self.notes])

    def describe(self) -> dict[str, Any]:
        """JSON-ready record of what forced the run."""
        record: dict[str, Any] = {}
        for kind, paths in self.files.items():
            record[f"forcing_{kind}"], shipped = recorded_files(paths)
            if shipped:
                record[f"forcing_{kind}_sha256"] = shipped
        record["forcing_update_every_steps"] = self.forcing.update_every
        if self.outside_coverage != "refuse":
            record["forcing_outside_coverage"] = self.outside_coverage
        if self.notes:
            record["forcing_notes"] = list(self.notes)  # units assumed: part of what the results mean
        if self.wind_sigma or self.current_sigma:
            record["perturb_wind_m_s"] = self.wind_sigma
            record["perturb_currents_m_s"] = self.current_sigma
        return record
