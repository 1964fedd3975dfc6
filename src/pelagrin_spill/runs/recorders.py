"""What records a run's stored steps into its results: run.nc (streamed, or its Dataset in memory), run.npz,
trajectories.nc and density.tif; the pictures are in ``run_pictures``.

Each is a recorder of the step loop (``step_loop``): it sees the start, the
steps and, through ``finish``, the run's end (``RunEnd``), and writes
nothing the others write. Given the same run, each writes the same bytes
whatever else is recorded beside it. A recorder's file is complete once its
``finish`` returns; the run finishes them in order, the pictures last, so a
disk that fills up while they are drawn names the picture.
"""

from __future__ import annotations

from contextlib import ExitStack
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import Any

import numpy as np

from pelagrin_spill.io.geotiff import write_geotiff
from pelagrin_spill.io.npz import NpzWriter
from pelagrin_spill.runs.in_memory import RunInMemory
from pelagrin_spill.runs.processes import RunParts
from pelagrin_spill.runs.run_summary import RunSummary
from pelagrin_spill.runs.stored_steps import SaveSchedule
from pelagrin_spill.model.simulation import Scenario
from pelagrin_spill.runs.step_loop import NO_IDS, Recorder, RunState
from pelagrin_spill.io.streamed_run import StreamedRunFile
from pelagrin_spill.oil.stranding import stranded_variables
from pelagrin_spill.runs.summaries import recorded
from pelagrin_spill.io.trajectories import TrajectoryFile


@dataclass(frozen=True)
class RunEnd:
    """A run after its last step: the state, its parts, where the particles ended, and its summary."""

    run: RunState
    scenario: Scenario
    parts: RunParts
    summary: RunSummary
    sources: np.ndarray  # (2, n), as the start placed them
    parameters: dict[str, Any]

    @cached_property
    def particles(self) -> np.ndarray:
        return np.array(self.run.sim.contamination_position)

    @cached_property
    def recorded_summary(self) -> dict[str, Any]:
        return recorded(self.summary)

    @property
    def grid_shape(self) -> tuple[int, int]:
        cols, rows = self.scenario.grid.shape
        return cols, rows


class RunRecorder(Recorder):
    """A recorder of a run's results, which it completes once the run has ended."""

    def finish(self, end: RunEnd) -> None:
        """After the last step."""


class RunNcRecorder(RunRecorder):
    """run.nc: the counts, the density and the oil's grids and budget after each stored step, then the end."""

    def __init__(self, target: StreamedRunFile | RunInMemory, parts: RunParts, grid_shape: tuple[int, int]) -> None:
        self.target = target
        self.oil = parts.oil
        self.grid_shape = grid_shape

    def record(self, run: RunState) -> None:
        oil = self.oil
        stored = None if oil is None else {**oil.grids(run.sim, self.grid_shape), **oil.budget_now()}
        self.target.add(run.step, run.counts, run.density, stored)

    def finish(self, end: RunEnd) -> None:
        from pelagrin_spill.io.netcdf import grid_dims, run_end_variables  # xarray, loaded by the file by now

        georef, parts = end.scenario.georeference, end.parts
        ending = run_end_variables(end.particles, end.sources, georef)
        if parts.stranding is not None:
            oil = parts.oil
            ending.update(stranded_variables(parts.stranding, grid_dims(georef),
                                             None if oil is None else oil.stranded_on_cells(end.grid_shape),
                                             None if oil is None else oil.beached_on_cells(end.grid_shape)))
        ending.update(parts.fates.dataset_variables(end.scenario.clock))
        self.target.finish(ending, end.recorded_summary)

    def close(self) -> None:
        self.target.close()


class NpzRecorder(RunRecorder):
    """run.npz: the counts of every stored step streamed into one member, then the end's arrays and records."""

    def __init__(self, npz: NpzWriter, schedule: SaveSchedule, grid_shape: tuple[int, int]) -> None:
        self.npz = npz
        self.schedule = schedule
        self._stream = ExitStack()
        self._write = self._stream.enter_context(npz.stream("density", (schedule.count, *grid_shape), np.int32))

    def record(self, run: RunState) -> None:
        self._write(run.counts)

    def finish(self, end: RunEnd) -> None:
        self._stream.close()
        npz, scenario = self.npz, end.scenario
        npz.add("saved_steps", self.schedule.saved_steps())
        npz.add("normalized_density", end.run.density)
        npz.add("map", scenario.grid)
        npz.add("source_points", end.sources)
        npz.add("wind_speed", np.array(end.run.sim.wind_speed))
        npz.add("particles", end.particles)
        npz.add_json("parameters", end.parameters)
        npz.add_json("summary", end.recorded_summary)
        npz.close()  # complete before anything after it (the pictures) can fill the disk

    def close(self) -> None:
        self._stream.close()


class TrajectoryRecorder(RunRecorder):
    """trajectories.nc: every particle at the start and at the stored steps, under the run's ids (a particle
    that floats off the shore again keeps its row); ``content`` its bytes if in memory."""

    def __init__(self, file: TrajectoryFile, parts: RunParts) -> None:
        self.file = file
        self.fates = parts.fates
        self.oil = parts.oil
        self.ids = parts.ids
        self._gone: list[np.ndarray] = []  # ids that left the map since the last stored step
        self.content: memoryview | None = None

    def start(self, run: RunState) -> None:
        self.file.write(0, self.ids.view(run.sim), self.fates, NO_IDS, self._carried())

    def after_step(self, run: RunState) -> None:
        self._gone.append(run.gone)
        super().after_step(run)

    def record(self, run: RunState) -> None:
        self.file.write(run.step, self.ids.view(run.sim), self.fates, np.concatenate(self._gone), self._carried())
        self._gone = []

    def _carried(self) -> tuple[np.ndarray, np.ndarray, np.ndarray] | None:
        """The oil the particles afloat carry, under the run's ids."""
        if self.oil is None:
            return None
        carried, mass, water = self.oil.carried()
        return self.ids.run_ids(carried), mass, water

    def finish(self, end: RunEnd) -> None:
        self.content = self.file.finish(self.fates)

    def close(self) -> None:
        self.file.close()


class GeoTiffRecorder(RunRecorder):
    """density.tif on a georeferenced map: the final density and counts, and a named oil's grids."""

    def __init__(self, path: Path) -> None:
        self.path = path

    def finish(self, end: RunEnd) -> None:
        assert end.scenario.georeference is not None  # asked for only then
        oil = end.parts.oil
        write_geotiff(
            self.path,
            end.scenario.georeference,
            [
                (end.run.density, "particle density smoothed by a 5 x 5 Gaussian kernel, 1 = a cell at the cap"),
                (np.array(end.run.sim.density), "number of oil particles in the cell"),
                *([] if oil is None else _oil_bands(oil.grids(end.run.sim, end.grid_shape))),
            ],
        )


def _oil_bands(grids: dict[str, np.ndarray]) -> list[tuple[np.ndarray, str]]:
    """The named oil's grids at the end, as GeoTIFF bands with their units in the description."""
    return [
        (grids["oil_mass_per_area"], "mass of oil afloat per area of the cell, g/m^2"),
        (grids["oil_thickness"], "mean thickness of the emulsion afloat over the cell, m"),
    ]
