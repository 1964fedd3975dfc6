"""What acts on a run between its steps, in the order the step loop calls them (see ``step_loop``).

Before a step: the forcing sets the step's fields, the release puts out the
particles due at the step's start, and the oil gives them their share at once,
so that the step weathers it. After the step: the shore takes off the
particles that stayed against it long enough, the fates note the particles
that left the map, and the oil takes both out of the water before it weathers
what is still afloat. The order decides the results to the bit: a process
added later (a response action) goes where it acts, usually after the
releases.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Protocol

from pelagrin_spill.oil_run import OilInRun, WindAtCells
from pelagrin_spill.oil_spill import OilRelease
from pelagrin_spill.particle_fates import ParticleFates
from pelagrin_spill.physical import ground_cell_size
from pelagrin_spill.release import Release
from pelagrin_spill.run_plan import releasable_particles
from pelagrin_spill.simulation import Forcing, Scenario
from pelagrin_spill.step_loop import Process, RunState
from pelagrin_spill.stranding import Stranding, stranding_for


class ForcingUpdates(Process):
    """The forcing's wind and currents for each step, set before it."""

    def __init__(self, forcing: Forcing) -> None:
        self.forcing = forcing

    def before_step(self, run: RunState) -> None:
        self.forcing.before_step(run.sim, run.step)


class Releases(Process):
    """The particles due at each step's start put on the water; the first batch went out with the start."""

    def __init__(self, release: Release) -> None:
        self.release = release

    def before_step(self, run: RunState) -> None:
        # Batches run from the start (0) to ``batches - 1``; the first went out with the start.
        if 1 < run.step <= self.release.batches:
            self.release.put_out(run.sim, run.step - 1)


class Shore(Process):
    """Particles that stayed against the coast long enough taken off the water: ``run.stranded``."""

    def __init__(self, stranding: Stranding) -> None:
        self.stranding = stranding

    def after_step(self, run: RunState) -> None:
        run.stranded = self.stranding.after_step(run.sim, run.step)


class Fates(Process):
    """Who was released and who left the map in each step: ``run.gone``."""

    def __init__(self, fates: ParticleFates) -> None:
        self.fates = fates

    def after_step(self, run: RunState) -> None:
        run.gone = self.fates.observe(run.sim, run.step, run.stranded.ids)


class Weathering(Process):
    """A named oil's share on each particle: given on release, taken off the map and the coast, weathered."""

    def __init__(self, oil: OilInRun, grid_shape: tuple[int, int]) -> None:
        self.oil = oil
        self.grid_shape = grid_shape

    def before_step(self, run: RunState) -> None:
        self.oil.take_released(run.sim)  # afloat, and weathered, from the step's start

    def after_step(self, run: RunState) -> None:
        # (1) what left the map in the step, (2) what was stranded after it, (3) the weathering of what is afloat.
        self.oil.left_map(run.gone)
        self.oil.stranded(run.stranded.ids, run.stranded.cells, self.grid_shape)
        self.oil.weather(run.sim, run.step, self.grid_shape)


class StopFlag(Protocol):
    def is_set(self) -> bool: ...


class Stopped(Exception):
    """A run stopped between two steps because it was asked to."""


class StopWhenAsked(Process):
    """Ends the run before the next step once ``flag`` is raised (an ensemble interrupted or failing)."""

    def __init__(self, flag: StopFlag) -> None:
        self.flag = flag

    def before_step(self, run: RunState) -> None:
        if self.flag.is_set():
            raise Stopped


@dataclass
class RunParts:
    """What a run keeps beside the simulator: the particles' fates, and the shore and the oil where it has them."""

    fates: ParticleFates
    stranding: Stranding | None
    oil: OilInRun | None

    @classmethod
    def of(cls, scenario: Scenario, sim: Any, last_seen: bool = False) -> RunParts:
        """The parts of a run of ``scenario`` on ``sim``, just started; ``last_seen`` keeps where each was last."""
        capacity = releasable_particles(scenario)
        spilled = None if scenario.physical is None else scenario.physical.spilled
        parts = cls(ParticleFates(sim, capacity, last_seen=last_seen), stranding_for(scenario),
                    None if spilled is None else oil_in_run(scenario, spilled, capacity))
        if parts.oil is not None:
            parts.oil.start(sim)
        return parts

    def processes(self, scenario: Scenario) -> list[Process]:
        """The run's processes in the loop's order."""
        processes: list[Process] = []
        if scenario.forcing is not None:
            processes.append(ForcingUpdates(scenario.forcing))
        if scenario.release is not None:
            processes.append(Releases(scenario.release))
        if self.stranding is not None:
            processes.append(Shore(self.stranding))
        processes.append(Fates(self.fates))
        if self.oil is not None:
            processes.append(Weathering(self.oil, scenario.grid.shape))
        return processes


def oil_in_run(scenario: Scenario, spilled: OilRelease, particles: int) -> OilInRun:
    """The named oil of a run, shared among all the particles it can release."""
    assert scenario.physical is not None and scenario.georeference is not None  # oil needs physical units
    width, height = ground_cell_size(scenario.georeference, scenario.sources)
    age_s = float(getattr(scenario.release, "age_s", 0.0))  # oil seen on the sea starts as old as it was then
    return OilInRun(spilled, particles, width * height, scenario.physical.clock.time_step_s, WindAtCells(scenario),
                    age_s)
