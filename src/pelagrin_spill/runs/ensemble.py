"""Many runs of one scenario with different seeds, merged into a probability map.

Member i runs with seed ``base_seed + i``, whatever executes it, and members
are counted in integers, so the result is the same, to the byte, with one
thread, many threads or a Dask cluster. Each member has its own simulator;
the simulator's methods release the interpreter lock, so threads run members
in parallel. Members are counted as they finish and their source cells are
streamed to the result file, so memory does not grow with the number of runs.

Files written to the output directory: ``probability.png``, ``ensemble.npz``
(``probability`` and ``hits`` of shape (W, H), ``seeds``, ``source_points``
of shape (runs, 2, sources), ``map``, and the JSON string ``parameters``),
``ensemble.nc`` (the probability map as CF-1.8 NetCDF, see
``netcdf_output``), ``probability.tif`` on a georeferenced map (the
probability as a GeoTIFF in the map's CRS, see ``geotiff_output``),
``native.log`` if the simulator printed anything, and ``manifest.json`` (see
``manifest``). With a named oil, ``ensemble.nc`` also holds the members'
oil by appearance code and their budgets (``ensemble_oil``), and the NPZ
``oil_hits`` (5, W, H) and ``run_oil_budget`` (runs, 8). The result files, the log included, appear together once all
are complete; an interrupted ensemble leaves none and replaces nothing an
earlier one wrote.
"""

from __future__ import annotations

from collections.abc import Sequence
from contextlib import closing
from dataclasses import dataclass, replace
from pathlib import Path

import numpy as np

from pelagrin_spill.runs.ensemble_plan import (
    ENSEMBLE_NC,
    ENSEMBLE_NPZ,
    PROBABILITY_PNG,
    check_ensemble_fits,
    member_seeds,
)
from pelagrin_spill.runs.ensemble_oil import OilTally
from pelagrin_spill.runs.plan import NATIVE_LOG
from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.runs.executors import on_dask, on_local_workers
from pelagrin_spill.io.geotiff import PROBABILITY_TIF, write_geotiff
from pelagrin_spill.io.manifest import add_manifest
from pelagrin_spill.io.map_file import SEA
from pelagrin_spill.pictures.map_view import MapView, spill_places, view_of
from pelagrin_spill.runs.native_log import native_log_in
from pelagrin_spill.io.npz import NpzWriter
from pelagrin_spill.io.all_or_nothing import OutputFiles
from pelagrin_spill.runs.progress import Progress, progress_bar
from pelagrin_spill.pictures.run_pictures import save_probability_png
from pelagrin_spill.model.simulation import Scenario
from pelagrin_spill.runs.summaries import recorded
from pelagrin_spill.runs.ensemble_tally import MemberWindow, Tally

SEED_CHUNK = 1 << 12  # seeds written per block, so the list never exists whole


@dataclass(frozen=True)
class EnsembleSummary:
    runs: int
    sea_cells: int
    sea_ever_oiled: int  # sea cells with oil in at least one run
    sea_always_oiled: int  # sea cells with oil in every run
    max_probability: float
    native_notes: tuple[str, ...] = ()
    older_files: tuple[str, ...] = ()
    oil_budget: tuple[str, ...] = ()  # a named oil's budget over the members; in ensemble.nc as variables

    def lines(self) -> list[str]:
        share = 100.0 * self.sea_ever_oiled / self.sea_cells
        return [
            f"runs:                {self.runs}",
            f"oiled in some run:   {share:.1f}% of {self.sea_cells} sea cells",
            f"oiled in every run:  {self.sea_always_oiled} cells",
            f"highest probability: {self.max_probability:.2f}",
            *self.oil_budget,
        ]


def _picture_title(title: str, view: MapView, scenario: Scenario) -> str:
    """On a map with a place on Earth, the title also says where the spill is and when the runs end."""
    if not view.georeferenced:
        return title
    place = "" if scenario.sources is None else f"{spill_places(view, scenario.sources)}, "
    return f"{title}\n{place}runs end {view.when(scenario.steps)}"


def ensemble(
    scenario: Scenario,
    runs: int,
    out_dir: Path,
    workers: int = 1,
    any_time: bool = False,
    scheduler: str | None = None,
    progress: Progress = None,
    allow_large_output: bool = False,
    command: Sequence[str] | None = None,
    pictures: bool = True,
) -> EnsembleSummary:
    check_ensemble_fits(scenario, runs, None if scheduler else workers, allow_large_output)
    seeds = member_seeds(scenario.seed, runs)
    sources = scenario.parameters.number_of_sources
    outputs = OutputFiles(out_dir)
    tif = [PROBABILITY_TIF] if scenario.georeference is not None else []
    outputs.check(ENSEMBLE_NPZ, ENSEMBLE_NC, NATIVE_LOG, *([PROBABILITY_PNG] if pictures else []), *tif)

    bar = progress_bar(runs, progress, "pelagrin ensemble", "run")
    with outputs:
        with (
            native_log_in(outputs, NATIVE_LOG) as log,
            bar,
            outputs.file(ENSEMBLE_NPZ) as npz_path,
            closing(NpzWriter(npz_path)) as npz,
        ):
            with npz.stream("source_points", (runs, 2, sources), np.int32) as write_sources:
                spilled = scenario.physical is not None and scenario.physical.spilled is not None
                tally = Tally(scenario.grid.shape, write_sources,
                              OilTally(runs, scenario.grid.shape) if spilled else None)
                members = MemberWindow(seeds, tally)
                try:
                    if scheduler:
                        on_dask(scenario, members, any_time, scheduler, tally, bar)
                    else:
                        on_local_workers(scenario, members, any_time, workers, tally, bar)
                except RuntimeError as error:
                    raise PelagrinError(f"the simulator failed: {error}") from None
            hits = tally.hits
            probability = hits / runs
            npz.add("probability", probability)
            npz.add("hits", hits)
            with npz.stream("seeds", (runs,), np.int64) as write_seeds:
                for first in range(0, runs, SEED_CHUNK):
                    write_seeds(np.arange(seeds[first], seeds[min(first + SEED_CHUNK, runs) - 1] + 1))
            npz.add("map", scenario.grid)
            npz.add_json("parameters", {**scenario.describe(), "runs": runs, "any_time": any_time})
            if tally.oil is not None:
                npz.add("oil_hits", tally.oil.hits)
                npz.add("run_oil_budget", tally.oil.budgets)

        when = "at any step" if any_time else "at the end"
        where = "sources drawn anew for each run" if scenario.sources is None else "the same sources in every run"
        title = f"{scenario.map_name}: {runs} runs, seeds {seeds[0]} to {seeds[-1]}, {where}"
        view = view_of(scenario)
        sea = scenario.grid == SEA
        summary = EnsembleSummary(
            runs=runs,
            sea_cells=int(np.count_nonzero(sea)),
            sea_ever_oiled=int(np.count_nonzero((hits > 0) & sea)),
            sea_always_oiled=int(np.count_nonzero((hits == runs) & sea)),
            max_probability=float(probability.max()),
        )
        # Imported here: xarray takes a second or more to load, which is not worth paying before the runs.
        from pelagrin_spill.io.netcdf import ensemble_dataset, write_dataset

        dataset = ensemble_dataset(
            probability,
            hits,
            tally.source_cells,
            scenario.sources,
            scenario.grid,
            scenario.georeference,
            scenario.clock,
            scenario.steps,
            when,
            f"pelagrin ensemble on {title}",
            {**scenario.describe(), "runs": runs, "any_time": any_time},
            recorded(summary),
        )
        if tally.oil is not None:
            from pelagrin_spill.io.netcdf import grid_dims

            seeds_of_runs = ("run", np.arange(seeds[0], seeds[-1] + 1, dtype=np.int32), {
                "long_name": "random seed of the run", "units": "1"})
            dataset = dataset.assign(run_seed=seeds_of_runs,
                                     **tally.oil.dataset_variables(grid_dims(scenario.georeference), runs, when))
            summary = replace(summary, oil_budget=tuple(tally.oil.summary_lines()))
        with outputs.file(ENSEMBLE_NC) as nc_path:
            write_dataset(dataset, nc_path, scenario.clock)
        if tif and scenario.georeference is not None:
            with outputs.file(PROBABILITY_TIF) as tif_path:
                band = (probability, f"share of runs with oil in the cell {when}")
                write_geotiff(tif_path, scenario.georeference, [band])
        if pictures:
            with outputs.file(PROBABILITY_PNG) as png_path:
                save_probability_png(
                    png_path,
                    scenario.grid,
                    probability,
                    np.array(np.nonzero(tally.source_cells)),
                    _picture_title(title, view, scenario),
                    f"share of runs with oil in the cell {when}",
                    view,
                )
        add_manifest(outputs, command)
    return replace(summary, native_notes=tuple(log.summary()), older_files=tuple(outputs.older_files()))
