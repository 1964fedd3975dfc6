"""One spill: build, reset, step with a progress bar, write pictures and data.

Files written to the output directory:

- ``density.png``: the final smoothed density over the map, with particles and sources;
- ``run.gif`` (optional): the run as an animation;
- ``run.npz``: ``density`` (stored steps, W, H) int32 particle counts after
  every step (or every ``save_every``-th and the last), ``saved_steps`` the
  step number of each, ``normalized_density`` (W, H) as plotted, ``map``, ``source_points``,
  ``wind_speed``, ``particles`` (final positions), and the JSON strings
  ``parameters`` and ``summary``;
- ``run.nc``: CF-1.8 NetCDF with the particle counts and the normalised
  density after the same steps as the NPZ, the final particle positions, the
  map as a land mask, the parameters and the summary (see ``netcdf_output``),
  written as the run goes along an unlimited time axis (see ``streamed_run_file``);
- ``density.tif`` on a georeferenced map: the final smoothed density and
  particle counts as a GeoTIFF in the map's CRS (see ``geotiff_output``),
  and for a named oil its mass per area (g/m^2) and the emulsion's thickness (m);
- ``budget.png`` for a named oil: its budget over time (see ``budget_picture``);
- ``trajectories.nc`` (optional): every particle's track, streamed as the run
  goes (see ``trajectory_file``);
- ``native.log``: whatever the simulator printed, if it printed anything;
- ``manifest.json``: the name, size and SHA-256 of each of these files, and
  the command that wrote them (see ``manifest``).

The result files, the log included, appear together once all of them are
complete; an interrupted or failed run leaves none of them behind and
replaces nothing an earlier run wrote.

``run.nc`` and the summary also tell, per release time, what share of the
particles left the map and how long after their release (``particle_fates``).
"""

from __future__ import annotations

from collections.abc import Sequence
from contextlib import ExitStack, closing, nullcontext
from dataclasses import dataclass, replace
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.fuel import FuelLedger
from pelagrin_spill.geotiff_output import DENSITY_TIF, write_geotiff
from pelagrin_spill.mapfile import SEA
from pelagrin_spill.manifest import add_manifest
from pelagrin_spill.native_output import OUTSIDE_SPAWN, native_log_in, native_stdout_anonymous
from pelagrin_spill.npzfile import NoNpz, NpzWriter
from pelagrin_spill.outputs import OutputFiles
from pelagrin_spill.particle_fates import ParticleFates
from pelagrin_spill.picture_layers import arrow_cells, currents_on_arrow_cells
from pelagrin_spill.oil_cap import unreachable_cap
from pelagrin_spill.physical import ground_cell_size
from pelagrin_spill.projected_grid import ProjectedGrid
from pelagrin_spill.progress import Progress, counted
from pelagrin_spill.picture_frame import DENSITY_LABEL, FAINT_OIL, Frame
from pelagrin_spill.run_in_memory import RunInMemory
from pelagrin_spill.run_plan import (
    DENSITY_PNG,
    NATIVE_LOG,
    RUN_GIF,
    RUN_NC,
    RUN_NPZ,
    check_run_fits,
    gif_steps,
    releasable_particles,
)
from pelagrin_spill.saving import SaveSchedule
from pelagrin_spill.streamed_run_file import StreamedRunFile
from pelagrin_spill.stranding import NONE_STRANDED, Stranding, stranded_variables, stranding_for
from pelagrin_spill.refloating import SAME_IDS, refloating_for
from pelagrin_spill.simulation import Scenario, lone_particle_level, start
from pelagrin_spill.summaries import recorded
from pelagrin_spill.oil import Compartments
from pelagrin_spill.oil_run import OilInRun, WindAtCells
from pelagrin_spill.oil_spill import OilRelease
from pelagrin_spill.budget_picture import BUDGET_PNG
from pelagrin_spill.trajectory_file import TRAJECTORIES_NC, TrajectoryFile

if TYPE_CHECKING:  # xarray is loaded by the results, once there are some
    import xarray as xr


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

    def lines(self) -> list[str]:
        def share(count: int) -> str:
            return f"{100.0 * count / self.sea_cells:.1f}%"

        gone = (self.particles_at_start + self.particles_emitted - self.particles_afloat - self.particles_stranded
                + self.particles_refloated)
        stranded = f" - {self.particles_stranded} stranded" if self.particles_stranded else ""
        stranded += f" + {self.particles_refloated} floated off" if self.particles_refloated else ""
        return [
            (
                f"particles afloat:    {self.particles_afloat} = {self.particles_at_start} placed on the sources "
                f"at the start + {self.particles_emitted} emitted - {gone} that drifted off the map{stranded}"
            ),
            f"fuel left:           {self.fuel_left} of {self.source_fuel} ({self.particles_emitted} particles emitted)",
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

    def _cap_note(self) -> str:
        # A particle is moved only when the cell it would enter is full, so without a full cell none was.
        if self.steps_with_full_cells == 0:
            return " (no cell filled up: the cap moved no particle)"
        return (
            f" (cells were full after {self.steps_with_full_cells} of {self.steps} steps: particles that "
            "would enter a full cell were moved to a free one nearby)"
        )


@dataclass(frozen=True)
class DrawnDensity:
    """How the readout (1 = a cell at the cap) is drawn: as it is, or against the densest cell when none can fill up."""

    factor: float
    label: str

    @classmethod
    def of(cls, scenario: Scenario, frames: list[Frame]) -> DrawnDensity:
        physical = scenario.physical
        if physical is None:
            return cls(1.0, DENSITY_LABEL)
        if physical.oil is not None:
            thickness = physical.oil.max_thickness_m * 1000.0
            return cls(1.0, f"smoothed density (1 = a cell holding a layer {thickness:g} mm thick)")
        cap = scenario.parameters.max_contamination_value
        if cap != unreachable_cap(scenario.parameters.number_of_sources, scenario.parameters.source_fuel):
            return cls(1.0, DENSITY_LABEL)  # a --cap given in particles
        densest = max(float(np.max(frame.density, initial=0.0)) for frame in frames)
        return cls(1.0 / densest if densest > 0 else 1.0, "smoothed density (1 = the densest cell)")

    def frame(self, frame: Frame) -> Frame:
        return frame if self.factor == 1.0 else replace(frame, density=frame.density * self.factor)


def _frame(sim: Any, step: int, scenario: Scenario, stranding: Stranding | None = None) -> Frame:
    return Frame(
        step,
        sim.get_normalized_density(gaussian=True),
        np.array(sim.contamination_position),
        _currents_drawn(scenario, step),
        None if stranding is None else stranding.per_cell.copy(),
    )


def _currents_drawn(scenario: Scenario, step: int) -> tuple[np.ndarray, np.ndarray] | None:
    """The current in m/s the picture shows after ``step``, on its arrow cells; None in the simulator's units.

    Read from the forcing files when there are some, else the uniform ``--current``. In
    cell units the current is the simulator's built-in field, which the pictures leave out.
    On a projected map the arrows are turned onto the plane, where the picture is drawn.
    """
    forcing: Any = getattr(scenario.forcing, "forcing", None)
    files = getattr(forcing, "currents", None)
    if files is not None:
        east, north = currents_on_arrow_cells(*files.at(forcing.clock.time_of(step)))
    elif scenario.physical is None or scenario.physical.current == (0.0, 0.0):
        return None
    else:
        lattice, _ = arrow_cells(*scenario.grid.shape)
        east, north = (np.full(lattice.shape, component) for component in scenario.physical.current)
    if isinstance(scenario.georeference, ProjectedGrid):
        from pelagrin_spill import plane_view

        return plane_view.turned_at_cells(scenario.georeference, *arrow_cells(*scenario.grid.shape), east, north)
    return east, north


class _Tracker:
    """What the summary and the GIF need, gathered while the run goes on."""

    def __init__(self, sim: Any, scenario: Scenario, gif: bool, stranding: Stranding | None) -> None:
        params = scenario.parameters
        self.sea = scenario.grid == SEA
        self.cap = params.max_contamination_value
        self.fuel_budget = params.source_fuel
        self.ledger = (FuelLedger(params.source_fuel, params.flow, params.dt, sim.source_points.shape[1])
                       if scenario.release is None else scenario.release.ledger())
        self.reached = np.array(sim.density) > 0
        self.steps_with_full_cells = 0
        self.at_start = sim.contamination_position.shape[1]
        self.shown = gif_steps(scenario.steps) if gif else set()
        self.scenario = scenario
        self.stranding = stranding  # the GIF's frames show the oil stranded so far
        self.frames = [_frame(sim, 0, scenario, stranding)] if 0 in self.shown else []
        # Cells (as the density lays them out) beyond a forcing's coverage, and particle-steps there and in all.
        outside = None if scenario.forcing is None else scenario.forcing.outside_cells()
        self.outside = None if outside is None else outside.T
        self.particle_steps = self.particle_steps_outside = 0

    def after_step(self, sim: Any, step: int, density: np.ndarray, spawned_outside: int) -> None:
        self.ledger.step(spawned_outside)
        self.reached |= density > 0
        if density.max(initial=0) >= self.cap:
            self.steps_with_full_cells += 1
        if step in self.shown:
            self.frames.append(_frame(sim, step, self.scenario, self.stranding))
        if self.outside is not None:
            self.particle_steps += int(density.sum())
            self.particle_steps_outside += int(density[self.outside].sum())

    def outside_lines(self) -> tuple[str, ...]:
        forcing = self.scenario.forcing
        if self.outside is None or forcing is None:
            return ()
        share = self.particle_steps_outside / self.particle_steps if self.particle_steps else 0.0
        return (forcing.outside_note(share),)

    def summary(self, steps: int, density: np.ndarray, particles: int) -> RunSummary:
        return RunSummary(
            steps=steps,
            particles_at_start=self.at_start,
            particles_afloat=particles,
            particles_emitted=self.ledger.emitted,
            fuel_left=self.ledger.fuel,
            source_fuel=self.fuel_budget,
            cells_at_cap=int(np.count_nonzero(density >= self.cap)),
            sea_cells=int(np.count_nonzero(self.sea)),
            sea_reached=int(np.count_nonzero(self.reached & self.sea)),
            sea_oiled_now=int(np.count_nonzero((density > 0) & self.sea)),
            steps_with_full_cells=self.steps_with_full_cells,
        )


@dataclass(frozen=True)
class RunResults:
    """What a run gives: its summary and, when it keeps no files, ``run.nc``'s Dataset and ``trajectories.nc``'s bytes."""

    summary: RunSummary
    dataset: xr.Dataset | None  # None: the run wrote run.nc
    trajectories: memoryview | None  # the bytes of trajectories.nc, when asked for in memory


def run(
    scenario: Scenario,
    out_dir: Path,
    gif: bool = False,
    progress: Progress = None,
    save_every: int = 1,
    allow_large_output: bool = False,
    command: Sequence[str] | None = None,
    pictures: bool = True,
    trajectories: bool = False,
) -> RunSummary:
    """Runs the scenario and writes its files to ``out_dir``; ``progress`` None means: a bar if a terminal.

    ``progress`` may also be a callback (``pelagrin_spill.progress``); ``pictures`` False leaves out
    ``density.png`` and the GIF.

    The density is stored after every ``save_every``-th step and after the last one.
    Nothing is computed when the output cannot be written or would be too large.
    ``command`` is the command line recorded in the manifest; ``trajectories`` adds trajectories.nc.
    """
    return _run(scenario, out_dir, gif, progress, save_every, allow_large_output, command, pictures,
                trajectories).summary


def run_in_memory(
    scenario: Scenario,
    progress: Progress = None,
    save_every: int = 1,
    allow_large_output: bool = False,
    trajectories: bool = False,
) -> RunResults:
    """Runs the scenario as ``run`` does and keeps its results in memory: no file is written, no picture drawn."""
    return _run(scenario, None, False, progress, save_every, allow_large_output, None, False, trajectories)


def _run(
    scenario: Scenario,
    out_dir: Path | None,
    gif: bool,
    progress: Progress,
    save_every: int,
    allow_large_output: bool,
    command: Sequence[str] | None,
    pictures: bool,
    trajectories: bool,
) -> RunResults:
    """``out_dir`` None: the results stay in memory (the summary, the Dataset, the trajectories' bytes)."""
    check_run_fits(scenario, save_every, gif, allow_large_output, trajectories)
    schedule = SaveSchedule(scenario.steps, save_every)
    cols, rows = scenario.grid.shape
    outputs = None if out_dir is None else OutputFiles(out_dir)
    tif = [DENSITY_TIF] if scenario.georeference is not None and outputs is not None else []
    tracks_nc = [TRAJECTORIES_NC] if trajectories else []
    pictures = pictures and outputs is not None
    pictures_drawn = [DENSITY_PNG, *([RUN_GIF] if gif else [])] if pictures else []
    spilled = None if scenario.physical is None else scenario.physical.spilled
    budget_png = [BUDGET_PNG] if pictures and spilled is not None else []
    if outputs is not None:
        outputs.check(RUN_NPZ, RUN_NC, NATIVE_LOG, *pictures_drawn, *budget_png, *tif, *tracks_nc)
    capacity = releasable_particles(scenario)
    oil_layout = None
    if spilled is not None:
        from pelagrin_spill.netcdf_output import grid_dims, time_dim
        from pelagrin_spill.oil_run import layout

        oil_layout = layout(time_dim(scenario.clock), grid_dims(scenario.georeference), (cols, rows), scenario.clock)
    run_title = f"pelagrin run on {scenario.map_name}, seed {scenario.seed}"
    parameters = {**scenario.describe(), "save_every": save_every}
    with outputs if outputs is not None else nullcontext(), ExitStack() as tracks:
        with native_stdout_anonymous() if outputs is None else native_log_in(outputs, NATIVE_LOG) as log:
            with ExitStack() as writers:
                npz: NpzWriter | NoNpz
                nc: StreamedRunFile | RunInMemory
                if outputs is None:
                    npz = NoNpz()
                    nc = RunInMemory(scenario.grid, scenario.georeference, scenario.clock, run_title, parameters,
                                     oil_layout, schedule.count)
                else:
                    npz = writers.enter_context(closing(NpzWriter(writers.enter_context(outputs.file(RUN_NPZ)))))
                    nc = writers.enter_context(closing(StreamedRunFile(
                        writers.enter_context(outputs.file(RUN_NC)), scenario.grid, scenario.georeference,
                        scenario.clock, run_title, parameters, oil_layout)))
                sim = start(scenario)
                sources = np.array(sim.source_points)
                stranding = stranding_for(scenario)  # None unless the scenario strands oil
                refloating = refloating_for(scenario, capacity)  # None unless stranded oil floats off again
                ids = SAME_IDS if refloating is None else refloating  # the run's ids of the simulator's particles
                tracker = _Tracker(sim, scenario, gif, stranding)
                fates = ParticleFates(sim, capacity, last_seen=trajectories)
                oil = None if spilled is None else _oil_in_run(scenario, spilled, capacity)
                if oil is not None:
                    oil.start(sim)
                track_file = None
                if trajectories:
                    track_file = tracks.enter_context(
                        closing(
                            TrajectoryFile(
                                None if outputs is None else tracks.enter_context(outputs.file(TRAJECTORIES_NC)),
                                capacity,
                                schedule.count + 1,
                                scenario.clock,
                                scenario.georeference,
                                run_title,
                                save_every,
                                oil=oil is not None,
                            )
                        )
                    )
                    no_one = np.zeros(0, dtype=np.int64)
                    track_file.write(0, sim, fates, no_one, None if oil is None else _carried(oil, ids))
                gone_since_stored = []
                bar = counted(range(1, scenario.steps + 1), progress, "pelagrin run", "step")
                with npz.stream("density", (schedule.count, cols, rows), np.int32) as write:
                    for step in bar:
                        try:
                            scenario.before_step(sim, step)
                            if oil is not None:
                                oil.take_released(sim)  # afloat, and weathered, from the step's start
                            if refloating is not None:
                                # Oil that leaves the shore drifts in the step, as it stranded.
                                back = refloating.before_step(sim)
                                if oil is not None:
                                    oil.refloated(back.stranded_ids, back.new_ids, back.cells)
                            sim.step()
                            # Stranding: the particles (ids and cells) this step left against the coast
                            # long enough, taken off the water; hand stranded.ids on to whatever keeps a budget.
                            stranded = NONE_STRANDED if stranding is None else stranding.after_step(sim, step)
                            if refloating is not None:
                                refloating.strand(stranded)
                        except RuntimeError as error:
                            raise PelagrinError(f"the simulator failed at step {step}: {error}") from None
                        density = np.array(sim.density)
                        gone = fates.observe(ids.view(sim), step, ids.run_ids(stranded.ids))  # run ids
                        gone_since_stored.append(gone)
                        if oil is not None:
                            # The oil after the step, in this order: (1) what left the map in it, (2) what
                            # was stranded after it, (3) the weathering of the oil still afloat.
                            oil.left_map(ids.sim_ids(gone))
                            oil.stranded(stranded.ids, stranded.cells, (cols, rows))
                            oil.weather(sim, step, (cols, rows))
                        if schedule.includes(step):
                            if track_file is not None:
                                track_file.write(step, ids.view(sim), fates, np.concatenate(gone_since_stored),
                                                 None if oil is None else _carried(oil, ids))
                            gone_since_stored = []
                            write(density)
                            stored_oil = None if oil is None else {**oil.grids(sim, (cols, rows)), **oil.budget_now()}
                            nc.add(step, density, sim.get_normalized_density(gaussian=True), stored_oil)
                        # The log is read for the ledger, which has nothing to count once the fuel is spent:
                        # what the simulator prints after that is counted when the log is closed.
                        spawned_outside = log.read_new().count(OUTSIDE_SPAWN) if tracker.ledger.fuel > 0 else 0
                        tracker.after_step(sim, step, density, spawned_outside)
                final = _frame(sim, scenario.steps, scenario)
                summary = tracker.summary(scenario.steps, np.array(sim.density), final.particles.shape[1])
                track_bytes = None if track_file is None else track_file.finish(fates)
                npz.add("saved_steps", schedule.saved_steps())
                npz.add("normalized_density", final.density)
                npz.add("map", scenario.grid)
                npz.add("source_points", sources)
                wind = np.array(sim.wind_speed)
                npz.add("wind_speed", wind)
                npz.add("particles", final.particles)
                npz.add_json("parameters", parameters)
                recorded_summary = recorded(summary)
                npz.add_json("summary", recorded_summary)
                from pelagrin_spill.netcdf_output import grid_dims, run_end_dataset  # xarray, loaded by the file by now

                ending = run_end_dataset(final.particles, sources, scenario.georeference)
                if stranding is not None:
                    ending = ending.assign(stranded_variables(
                        stranding, grid_dims(scenario.georeference),
                        None if oil is None else oil.stranded_on_cells((cols, rows)),
                        None if oil is None else oil.beached_on_cells((cols, rows))))
                nc.finish(ending.assign(fates.dataset_variables(scenario.clock)), recorded_summary)
            if tif:
                assert scenario.georeference is not None and outputs is not None  # asked for only then
                with outputs.file(DENSITY_TIF) as tif_path:
                    write_geotiff(
                        tif_path,
                        scenario.georeference,
                        [
                            (
                                final.density,
                                "particle density smoothed by a 5 x 5 Gaussian kernel, 1 = a cell at the cap",
                            ),
                            (np.array(sim.density), "number of oil particles in the cell"),
                            *([] if oil is None else _oil_bands(oil.grids(sim, (cols, rows)))),
                        ],
                    )

        if pictures:
            # Loaded here, not with the module: matplotlib takes a third of a second, which a run without
            # pictures (the library's default) need not pay.
            from pelagrin_spill.budget_picture import save_budget_png
            from pelagrin_spill.mapview import spill_places, view_of
            from pelagrin_spill.plotting import save_run_gif, save_run_png

            assert outputs is not None  # pictures are drawn only into a folder
            view = view_of(scenario, wind)
            place = f", {spill_places(view, sources)}" if view.in_degrees else ""
            title = f"{scenario.map_name}{place}, seed {scenario.seed}"
            cap = scenario.parameters.max_contamination_value
            drawn = DrawnDensity.of(scenario, [final, *tracker.frames])
            faint = max(FAINT_OIL, drawn.factor * lone_particle_level(cap))
            with outputs.file(DENSITY_PNG) as png_path:
                save_run_png(
                    png_path,
                    scenario.grid,
                    sources,
                    drawn.frame(final),
                    title,
                    faint=faint,
                    view=view,
                    label=drawn.label,
                    stranded=None if stranding is None else stranding.per_cell,
                )
            if oil is not None:
                with outputs.file(BUDGET_PNG) as budget_path:
                    save_budget_png(budget_path, *_budget_picture(scenario, oil))
            if gif:
                with outputs.file(RUN_GIF) as gif_path:
                    save_run_gif(
                        gif_path,
                        scenario.grid,
                        sources,
                        [drawn.frame(frame) for frame in tracker.frames],
                        title,
                        progress,
                        faint=faint,
                        view=view,
                        label=drawn.label,
                    )
        if outputs is not None:
            add_manifest(outputs, command)
    summary = replace(
        summary,
        native_notes=tuple(log.summary()),
        older_files=() if outputs is None else tuple(outputs.older_files()),
        fates=tuple(fates.summary_lines(scenario.clock)),
        oil_budget=() if oil is None else tuple(oil.summary_lines()),
        particles_stranded=0 if stranding is None else stranding.total,
        particles_refloated=0 if refloating is None else refloating.shore.floated_off,
        stranding=(() if stranding is None else (stranding.summary_line(),)) + (
            () if refloating is None else (refloating.summary_line(),)),
        release=() if scenario.release is None else tuple(filter(None, [scenario.release.ending_note(scenario.steps)])),
        outside_forcing=tracker.outside_lines(),
    )
    return RunResults(summary, nc.dataset if isinstance(nc, RunInMemory) else None, track_bytes)


def _carried(oil: OilInRun, ids: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The oil the particles afloat carry, under the run's ids of the particles."""
    carried, mass, water = oil.carried()
    return ids.run_ids(carried), mass, water


def _oil_in_run(scenario: Scenario, spilled: OilRelease, particles: int) -> OilInRun:
    """The named oil of a run, shared among all the particles it can release."""
    assert scenario.physical is not None and scenario.georeference is not None  # oil needs physical units
    width, height = ground_cell_size(scenario.georeference, scenario.sources)
    age_s = float(getattr(scenario.release, "age_s", 0.0))  # oil seen on the sea starts as old as it was then
    return OilInRun(spilled, particles, width * height, scenario.physical.clock.time_step_s, WindAtCells(scenario),
                    age_s)


def _budget_picture(scenario: Scenario, oil: OilInRun) -> tuple[np.ndarray, list[Compartments], str]:
    """Hours, the budget after every step, and the picture's title."""
    assert scenario.clock is not None
    hours = np.arange(len(oil.history)) * scenario.clock.time_step_s / 3600.0
    spilled = oil.release
    title = (
        f"Oil budget: {spilled.oil.name}\n{_amount(spilled.volume_m3)} m3 ({_amount(spilled.mass_kg / 1000.0)} t) "
        f"in water at {spilled.water_temperature_c:g} C, seed {scenario.seed}"
    )
    return hours, oil.history, title


def _oil_bands(grids: dict[str, np.ndarray]) -> list[tuple[np.ndarray, str]]:
    """The named oil's grids at the end, as GeoTIFF bands with their units in the description."""
    return [
        (grids["oil_mass_per_area"], "mass of oil afloat per area of the cell, g/m^2"),
        (grids["oil_thickness"], "mean thickness of the emulsion afloat over the cell, m"),
    ]


def _amount(value: float) -> str:
    """Thousands separated and no decimals from 100 on; three significant digits below."""
    return f"{value:,.0f}" if value >= 100.0 else f"{value:.3g}"
