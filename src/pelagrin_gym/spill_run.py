"""One physical spill under way, stepped by an environment: its oil per cell and where the oil went.

A ``SpillRun`` starts a library scenario (``pelagrin_spill.Spill.scenario()``)
on a simulator and steps it as ``pelagrin_spill.run`` does: the forcing's
fields, then the particles the release puts out, then the step, then the
stranding. It counts the oil as a budget in kilograms, every particle
carrying the same mass (the environment does not weather the oil):

    released = afloat + stranded + off the map + recovered

Oil leaves the water through the simulator's ``remove_particles`` when it
strands or is recovered; it leaves the map by drifting off its edge. Stranded
oil stays on the shore: unlike a library run it never floats off again, which
the environments' rewards and their published baseline figures rest on. Booms
(``booms``, none unless laid) hold the oil that would cross them before it
can strand.

Copies (``copy.deepcopy``) share the scenario, whose forcing is read-only once
the run has started, and go on exactly as the original would.
"""

from __future__ import annotations

import copy
from typing import Any

import numpy as np

from pelagrin_gym.booms import Booms
from pelagrin_spill.forcing.update import Updater
from pelagrin_spill.model.physical import ground_cell_size
from pelagrin_spill.model.simulation import Scenario, start
from pelagrin_spill.oil.stranding import stranding_for


class SpillRun:
    def __init__(self, scenario: Scenario, seed: int) -> None:
        if scenario.physical is None or scenario.physical.oil is None or scenario.physical.spilled is None:
            raise ValueError("a spill run needs a scenario in physical units with a named oil and its volume")
        self.scenario = scenario
        self.sim = start(scenario, seed=seed)
        # The run keeps its own updater (stateless but for a count): the forcing's registry of runs is not copied.
        self._updater = None if scenario.forcing is None else Updater(scenario.forcing.forcing)
        self.stranding = stranding_for(scenario)
        width_m, height_m = ground_cell_size(scenario.georeference)
        self.cell_size_m = (width_m, height_m)
        self.cell_area_m2 = width_m * height_m
        self.particle_volume_m3 = scenario.physical.oil.particle_volume_m3
        self.density_kg_m3 = scenario.physical.spilled.oil.density_kg_m3
        self.particle_kg = self.particle_volume_m3 * self.density_kg_m3
        self.steps_done = 0
        self.released = int(self.sim.contamination_position.shape[1])
        self.stranded = 0
        self.recovered = 0
        self.booms: Booms | None = None

    def __deepcopy__(self, memo: dict[int, Any]) -> SpillRun:
        memo[id(self.scenario)] = self.scenario
        if self._updater is not None:
            memo[id(self._updater.forcing)] = self._updater.forcing  # the fields read from the files
        twin = object.__new__(SpillRun)
        memo[id(self)] = twin
        for name, value in self.__dict__.items():
            setattr(twin, name, copy.deepcopy(value, memo))
        return twin

    @property
    def shape(self) -> tuple[int, int]:
        return self.scenario.grid.shape

    def step(self) -> None:
        step = self.steps_done + 1
        if self._updater is not None:
            self._updater.before_step(self.sim, step - 1)
        release = self.scenario.release
        if release is not None and step > 1:  # the first batch went out with the start
            before = self.afloat_particles
            release.put_out(self.sim, step - 1)
            self.released += self.afloat_particles - before
        held_from = None if self.booms is None else self.booms.before_step(self.sim)
        self.sim.step()
        if self.booms is not None:
            self.booms.after_step(self.sim, held_from)
        if self.stranding is not None:
            self.stranded += len(self.stranding.after_step(self.sim, step).ids)
        self.steps_done = step

    def remove(self, ids: np.ndarray) -> None:
        """Takes particles out of the water as recovered oil."""
        if len(ids):
            self.sim.remove_particles(np.asarray(ids, dtype=np.int64))
            self.recovered += len(ids)

    def wind_m_s(self, cell: tuple[int, int]) -> np.ndarray:
        """The wind (east, north, m/s) on ``cell`` (x, y) over the coming step: the forcing's at its middle."""
        wind = np.array(self.scenario.physical.wind, dtype=np.float64)  # the uniform wind, if one was given
        forcing = None if self._updater is None else self._updater.forcing
        if forcing is not None:
            wind += np.add(forcing.uniform_wind, forcing.wind_offset)
            if forcing.winds is not None:
                # After the run's last step, the wind at its end: the forcing is read for the run's time alone.
                east, north = forcing.winds.at(forcing.clock.time_of(min(self.steps_done + 0.5, forcing.clock.steps)))
                wind += (east[cell[1], cell[0]], north[cell[1], cell[0]])
        return wind

    @property
    def afloat_particles(self) -> int:
        return int(self.sim.contamination_position.shape[1])

    def particles_per_cell(self) -> np.ndarray:
        """int (W, H): particles afloat on each cell."""
        return np.asarray(self.sim.density)

    def thickness_m(self) -> np.ndarray:
        """float64 (W, H): each cell's mean oil thickness, metres."""
        return self.particles_per_cell() * (self.particle_volume_m3 / self.cell_area_m2)

    def budget_kg(self) -> dict[str, float]:
        """Where the released oil is, kilograms; the parts add up to ``released``."""
        afloat = self.afloat_particles
        off_map = self.released - afloat - self.stranded - self.recovered
        counts = {"released": self.released, "afloat": afloat, "stranded": self.stranded,
                  "off_map": off_map, "recovered": self.recovered}
        return {name: count * self.particle_kg for name, count in counts.items()}
