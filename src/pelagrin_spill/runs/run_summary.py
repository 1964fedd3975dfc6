"""What a run tells at its end, and the recorder that gathers it step by step."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from pelagrin_spill.oil.fuel import FuelLedger
from pelagrin_spill.io.map_file import SEA
from pelagrin_spill.runs.native_log import OUTSIDE_SPAWN, NativeLog
from pelagrin_spill.model.simulation import Scenario
from pelagrin_spill.runs.step_loop import Recorder, RunState


@dataclass(frozen=True)
class RunSummary:
    steps: int
    particles_at_start: int  # one on each source, placed by the reset
    particles_afloat: int
    particles_emitted: int
    fuel_left: int
    source_fuel: int
    cells_at_cap: int
    sea_cells: int
    sea_reached: int  # sea cells that held oil at any time
    sea_oiled_now: int
    steps_with_full_cells: int = 0  # steps after which some cell held as many particles as the cap
    native_notes: tuple[str, ...] = ()  # filled in once the log is closed; not stored in the NPZ
    older_files: tuple[str, ...] = ()  # files in the folder that this run did not write; not stored either
    fates: tuple[str, ...] = ()  # who left the map, by release time; in run.nc as variables, not in the NPZ
    oil_budget: tuple[str, ...] = ()  # a named oil's budget at the end; in run.nc as variables, not in the NPZ
    particles_stranded: int = 0  # taken off the water on the coast; in run.nc as the stranded layer
    particles_refloated: int = 0  # put back on the water from the shore
    stranding: tuple[str, ...] = ()  # what stranded where, when the run strands oil
    release: tuple[str, ...] = ()  # a release the run ended before
    outside_forcing: tuple[str, ...] = ()  # the particles' time beyond a forcing that covers part of the map
    # When a physical run put its oil on the water ("at T" or "T1 to T2"); "" in cell units, whose sources emit.
    released_when: str = ""

    def lines(self) -> list[str]:
        def share(count: int) -> str:
            return f"{100.0 * count / self.sea_cells:.1f}%"

        gone = (self.particles_at_start + self.particles_emitted - self.particles_afloat - self.particles_stranded
                + self.particles_refloated)
        stranded = f" - {self.particles_stranded} stranded" if self.particles_stranded else ""
        stranded += f" + {self.particles_refloated} floated off" if self.particles_refloated else ""
        return [
            *self._release_lines(gone, stranded),
            f"cells at the cap:    {self.cells_at_cap}{self._cap_note()}",
            (
                f"sea reached:         {share(self.sea_reached)} of {self.sea_cells} sea cells at some step, "
                f"{share(self.sea_oiled_now)} oiled at the end"
            ),
            *self.release,
            *self.stranding,
            *self.fates,
            *self.oil_budget,
            *self.outside_forcing,
        ]

    def _release_lines(self, gone: int, stranded: str) -> list[str]:
        """Where the particles afloat came from: released when, in a physical run; placed and emitted, in cells."""
        released = self.particles_at_start + self.particles_emitted
        if self.released_when:
            return [
                f"particles afloat:    {self.particles_afloat} = {released} released {self.released_when} - {gone} "
                f"that drifted off the map{stranded}",
                f"not yet released:    {self.fuel_left} of {released + self.fuel_left} particles",
            ]
        return [
            f"particles afloat:    {self.particles_afloat} = {self.particles_at_start} placed on the sources at the "
            f"start + {self.particles_emitted} emitted - {gone} that drifted off the map{stranded}",
            f"fuel left:           {self.fuel_left} of {self.source_fuel} ({self.particles_emitted} particles emitted)",
        ]

    def _cap_note(self) -> str:
        # A particle is moved only when the cell it would enter is full, so without a full cell none was.
        if self.steps_with_full_cells == 0:
            return " (no cell filled up: the cap moved no particle)"
        return (
            f" (cells were full after {self.steps_with_full_cells} of {self.steps} steps: particles that "
            "would enter a full cell were moved to a free one nearby)"
        )


class SummaryRecorder(Recorder):
    """What the summary needs, gathered after every step: the release's ledger, the cells reached and full,
    the particles' time beyond a forcing's coverage."""

    def __init__(self, scenario: Scenario, log: NativeLog) -> None:
        params = scenario.parameters
        self.scenario = scenario
        self.log = log
        self.sea = scenario.grid == SEA
        self.cap = params.max_contamination_value
        self.fuel_budget = params.source_fuel
        self.steps_with_full_cells = 0
        # Cells (as the density lays them out) beyond a forcing's coverage, and particle-steps there and in all.
        outside = None if scenario.forcing is None else scenario.forcing.outside_cells()
        self.outside = None if outside is None else outside.T
        self.particle_steps = self.particle_steps_outside = 0

    def start(self, run: RunState) -> None:
        sim, params, release = run.sim, self.scenario.parameters, self.scenario.release
        self.ledger = (FuelLedger(params.source_fuel, params.flow, params.dt, sim.source_points.shape[1])
                       if release is None else release.ledger())
        self.peak = np.array(sim.density)  # the most particles each cell held after any step: > 0, reached
        self.at_start = sim.contamination_position.shape[1]

    def after_step(self, run: RunState) -> None:
        # The log is read for the ledger, which has nothing to count once the fuel is spent (nor does its step
        # change anything then): what the simulator prints after that is counted when the log is closed.
        if self.ledger.fuel > 0:
            self.ledger.step(self.log.read_new().count(OUTSIDE_SPAWN))
        counts = run.counts
        np.maximum(self.peak, counts, out=self.peak)  # half the time of or-ing into a mask
        if counts.max(initial=0) >= self.cap:
            self.steps_with_full_cells += 1
        if self.outside is not None:
            self.particle_steps += int(counts.sum())
            self.particle_steps_outside += int(counts[self.outside].sum())

    def outside_lines(self) -> tuple[str, ...]:
        forcing = self.scenario.forcing
        if self.outside is None or forcing is None:
            return ()
        share = self.particle_steps_outside / self.particle_steps if self.particle_steps else 0.0
        return (forcing.outside_note(share),)

    def summary(self, steps: int, counts: np.ndarray, particles: int) -> RunSummary:
        return RunSummary(
            steps=steps,
            particles_at_start=self.at_start,
            particles_afloat=particles,
            particles_emitted=self.ledger.emitted,
            fuel_left=self.ledger.fuel,
            source_fuel=self.fuel_budget,
            cells_at_cap=int(np.count_nonzero(counts >= self.cap)),
            sea_cells=int(np.count_nonzero(self.sea)),
            sea_reached=int(np.count_nonzero((self.peak > 0) & self.sea)),
            sea_oiled_now=int(np.count_nonzero((counts > 0) & self.sea)),
            steps_with_full_cells=self.steps_with_full_cells,
        )
