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

A run is the step loop (``step_loop``) with the run's processes
(``run_processes``) and a recorder for each result (``run_recorders``,
``run_pictures``, and ``run_summary`` for what the summary tells); this module
only chooses them, in the folder or in memory.
"""

from __future__ import annotations

from collections.abc import Sequence
from contextlib import ExitStack, closing, nullcontext
from dataclasses import dataclass, replace
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from pelagrin_spill.io.geotiff import DENSITY_TIF
from pelagrin_spill.io.manifest import add_manifest
from pelagrin_spill.runs.native_log import native_log_in, native_stdout_anonymous
from pelagrin_spill.io.npz import NpzWriter
from pelagrin_spill.io.all_or_nothing import OutputFiles
from pelagrin_spill.runs.progress import Progress
from pelagrin_spill.runs.in_memory import RunInMemory
from pelagrin_spill.runs.picture_recorder import PicturesRecorder
from pelagrin_spill.runs.plan import (  # noqa: F401 - the names the command finds here
    DENSITY_PNG,
    NATIVE_LOG,
    RUN_GIF,
    RUN_NC,
    RUN_NPZ,
    check_run_fits,
    gif_steps,
    releasable_particles,
)
from pelagrin_spill.runs.processes import RunParts
from pelagrin_spill.runs.recorders import (
    GeoTiffRecorder,
    NpzRecorder,
    RunEnd,
    RunNcRecorder,
    RunRecorder,
    TrajectoryRecorder,
)
from pelagrin_spill.runs.run_summary import RunSummary, SummaryRecorder
from pelagrin_spill.runs.stored_steps import SaveSchedule
from pelagrin_spill.model.simulation import Scenario, start
from pelagrin_spill.runs.step_loop import run_steps
from pelagrin_spill.io.streamed_run import StreamedRunFile
from pelagrin_spill.pictures.budget import BUDGET_PNG
from pelagrin_spill.io.trajectories import TRAJECTORIES_NC, TrajectoryFile

if TYPE_CHECKING:  # xarray is loaded by the results, once there are some
    import xarray as xr


@dataclass(frozen=True)
class RunResults:
    """What a run gives: its summary and, when it keeps no files, ``run.nc``'s Dataset and ``trajectories.nc``'s bytes."""

    summary: RunSummary
    dataset: xr.Dataset | None  # None: the run wrote run.nc
    trajectories: memoryview | None  # the bytes of trajectories.nc, when asked for in memory


def run_into_folder(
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

    ``progress`` may also be a callback (``pelagrin_spill.runs.progress``); ``pictures`` False leaves out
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
    """Runs the scenario as ``run_into_folder`` does and keeps its results in memory: no file is written, no picture drawn."""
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
    outputs = None if out_dir is None else OutputFiles(out_dir)
    georeferenced = scenario.georeference is not None
    pictures = pictures and outputs is not None
    spilled = None if scenario.physical is None else scenario.physical.spilled
    parameters = {**scenario.describe(), "save_every": save_every}
    if outputs is not None:
        drawn = [DENSITY_PNG, *([RUN_GIF] if gif else []), *([BUDGET_PNG] if spilled is not None else [])]
        outputs.check(RUN_NPZ, RUN_NC, NATIVE_LOG, *(drawn if pictures else []),
                      *([DENSITY_TIF] if georeferenced else []), *([TRAJECTORIES_NC] if trajectories else []))
    with outputs if outputs is not None else nullcontext():
        with native_stdout_anonymous() if outputs is None else native_log_in(outputs, NATIVE_LOG) as log, \
                ExitStack() as files:
            nc, npz, tracks = _result_files(scenario, parameters, outputs, files, schedule, trajectories)
            sim = start(scenario)
            sources = np.array(sim.source_points)
            parts = RunParts.of(scenario, sim, last_seen=trajectories)
            tally = SummaryRecorder(scenario, log)
            recorders: list[RunRecorder] = [RunNcRecorder(nc, parts, scenario.grid.shape)]
            if npz is not None:
                recorders.append(files.enter_context(closing(NpzRecorder(npz, schedule, scenario.grid.shape))))
            track_recorder = None if tracks is None else TrajectoryRecorder(tracks, parts)
            recorders += [] if track_recorder is None else [track_recorder]
            if outputs is not None and georeferenced:
                recorders.append(GeoTiffRecorder(files.enter_context(outputs.file(DENSITY_TIF))))
            if pictures:
                assert outputs is not None  # pictures are drawn only into a folder
                recorders.append(PicturesRecorder(outputs, scenario, parts.stranding, gif, progress))
            run = run_steps(sim, scenario.steps, parts.processes(scenario), [tally, *recorders], schedule, progress)
            summary = tally.summary(scenario.steps, run.counts, sim.contamination_position.shape[1])
            end = RunEnd(run, scenario, parts, summary, sources, parameters)
            for recorder in recorders:
                recorder.finish(end)
        if outputs is not None:
            add_manifest(outputs, command)
    summary = replace(
        summary,
        native_notes=tuple(log.summary()),
        older_files=() if outputs is None else tuple(outputs.older_files()),
        fates=tuple(parts.fates.summary_lines(scenario.clock)),
        oil_budget=() if parts.oil is None else tuple(parts.oil.summary_lines()),
        particles_stranded=0 if parts.stranding is None else parts.stranding.total,
        particles_refloated=0 if parts.refloating is None else parts.refloating.shore.floated_off,
        stranding=(() if parts.stranding is None else (parts.stranding.summary_line(),)) + (
            () if parts.refloating is None else (parts.refloating.summary_line(),)),
        release=() if scenario.release is None else tuple(filter(None, [scenario.release.ending_note(scenario.steps)])),
        outside_forcing=tally.outside_lines(),
        released_when="" if scenario.release is None else parts.fates.release_span(scenario.clock),
    )
    return RunResults(summary, nc.dataset if isinstance(nc, RunInMemory) else None,
                      None if track_recorder is None else track_recorder.content)


def _result_files(
    scenario: Scenario, parameters: dict[str, Any], outputs: OutputFiles | None, files: ExitStack,
    schedule: SaveSchedule, trajectories: bool,
) -> tuple[StreamedRunFile | RunInMemory, NpzWriter | None, TrajectoryFile | None]:
    """run.nc (or its Dataset in memory), run.npz (none in memory) and trajectories.nc if asked for, laid out."""
    cols, rows = scenario.grid.shape
    oil_layout = None
    if scenario.physical is not None and scenario.physical.spilled is not None:
        from pelagrin_spill.io.netcdf import grid_dims, time_dim
        from pelagrin_spill.oil.in_run import layout

        oil_layout = layout(time_dim(scenario.clock), grid_dims(scenario.georeference), (cols, rows), scenario.clock)
    title = f"pelagrin run on {scenario.map_name}, seed {scenario.seed}"
    nc: StreamedRunFile | RunInMemory
    npz = None
    if outputs is None:
        nc = RunInMemory(scenario.grid, scenario.georeference, scenario.clock, title, parameters, oil_layout,
                         schedule.count)
    else:
        npz = files.enter_context(closing(NpzWriter(files.enter_context(outputs.file(RUN_NPZ)))))
        nc = files.enter_context(closing(StreamedRunFile(
            files.enter_context(outputs.file(RUN_NC)), scenario.grid, scenario.georeference, scenario.clock, title,
            parameters, oil_layout)))
    tracks = None
    if trajectories:
        path = None if outputs is None else files.enter_context(outputs.file(TRAJECTORIES_NC))
        oil = oil_layout is not None
        tracks = files.enter_context(closing(TrajectoryFile(path, releasable_particles(scenario), schedule.count + 1,
                                                            scenario.clock, scenario.georeference, title,
                                                            schedule.every, oil=oil)))
    return nc, npz, tracks
