"""What acts on a run between its steps, in the order the step loop calls them (see ``step_loop``).

Before a step: the forcing sets the step's fields, the release puts out the
particles due at the step's start, the oil gives them their share at once,
so that the step weathers it, and stranded oil that leaves the shore goes
back on the water to drift in the step. After the step: the shore takes off
the particles that stayed against it long enough, the fates note the
particles that left the map, the oil takes both out of the water before it
weathers what is still afloat, and the stranded particles go on the shore. The order decides the results to the bit: a process
added later (a response action) goes where it acts, usually after the
releases.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Protocol

from pelagrin_spill.oil.in_run import OilInRun, WindAtCells
from pelagrin_spill.oil.spilled import OilRelease
from pelagrin_spill.runs.particle_fates import ParticleFates
from pelagrin_spill.model.physical import ground_cell_size
from pelagrin_spill.oil.refloating import SAME_IDS, Refloating, SameIds, refloating_for
from pelagrin_spill.model.release import Release
from pelagrin_spill.runs.plan import releasable_particles
from pelagrin_spill.model.simulation import Forcing, Scenario
from pelagrin_spill.runs.step_loop import Process, RunState
from pelagrin_spill.oil.stranding import Stranding, stranding_for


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
    """Who was released and who left the map in each step: ``run.gone``, in the run's ids of the particles."""

    def __init__(self, fates: ParticleFates, ids: SameIds = SAME_IDS) -> None:
        self.fates = fates
        self.ids = ids

    def after_step(self, run: RunState) -> None:
        run.gone = self.fates.observe(self.ids.view(run.sim), run.step, self.ids.run_ids(run.stranded.ids))


class Weathering(Process):
    """A named oil's share on each particle: given on release, taken off the map and the coast, weathered."""

    def __init__(self, oil: OilInRun, grid_shape: tuple[int, int], ids: SameIds = SAME_IDS) -> None:
        self.oil = oil
        self.grid_shape = grid_shape
        self.ids = ids  # the oil follows the simulator's ids, the fates the run's

    def before_step(self, run: RunState) -> None:
        self.oil.take_released(run.sim)  # afloat, and weathered, from the step's start

    def after_step(self, run: RunState) -> None:
        # (1) what left the map in the step, (2) what was stranded after it, (3) the weathering of what is afloat.
        self.oil.left_map(self.ids.sim_ids(run.gone))
        self.oil.stranded(run.stranded.ids, run.stranded.cells, self.grid_shape)
        self.oil.weather(run.sim, run.step, self.grid_shape)


class FloatingOff(Process):
    """Stranded particles back on the water before a step, once they leave the shore, with the oil they carry.

    It goes after the oil's share of the step's releases, so that the oil takes no particle put back for a new
    one; the particles a step stranded go on the shore after it.
    """

    def __init__(self, refloating: Refloating, oil: OilInRun | None) -> None:
        self.refloating = refloating
        self.oil = oil

    def before_step(self, run: RunState) -> None:
        back = self.refloating.before_step(run.sim)
        if self.oil is not None:
            self.oil.refloated(back.stranded_ids, back.new_ids, back.cells)

    def after_step(self, run: RunState) -> None:
        self.refloating.strand(run.stranded)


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
    """What a run keeps beside the simulator: the particles' fates, and the shore, the oil and the stranded oil
    that floats off again where it has them."""

    fates: ParticleFates
    stranding: Stranding | None
    oil: OilInRun | None
    refloating: Refloating | None = None

    @property
    def ids(self) -> SameIds:
        """The run's ids of the simulator's particles, which its records use."""
        return SAME_IDS if self.refloating is None else self.refloating

    @classmethod
    def of(cls, scenario: Scenario, sim: Any, last_seen: bool = False, seed: int | None = None) -> RunParts:
        """The parts of a run of ``scenario`` on ``sim``, just started; ``last_seen`` keeps where each was last.

        ``seed`` is the run's, if not the scenario's (an ensemble member's): the shore draws from it too.
        """
        capacity = releasable_particles(scenario)
        spilled = None if scenario.physical is None else scenario.physical.spilled
        parts = cls(ParticleFates(sim, capacity, last_seen=last_seen), stranding_for(scenario),
                    None if spilled is None else oil_in_run(scenario, spilled, capacity),
                    refloating_for(scenario, capacity, seed))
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
        processes.append(Fates(self.fates, self.ids))
        if self.oil is not None:
            processes.append(Weathering(self.oil, scenario.grid.shape, self.ids))
        if self.refloating is not None:
            processes.append(FloatingOff(self.refloating, self.oil))
        return processes


def oil_in_run(scenario: Scenario, spilled: OilRelease, particles: int) -> OilInRun:
    """The named oil of a run, shared among all the particles it can release."""
    assert scenario.physical is not None and scenario.georeference is not None  # oil needs physical units
    width, height = ground_cell_size(scenario.georeference, scenario.sources)
    age_s = float(getattr(scenario.release, "age_s", 0.0))  # oil seen on the sea starts as old as it was then
    return OilInRun(spilled, particles, width * height, scenario.physical.clock.time_step_s, WindAtCells(scenario),
                    age_s)
