"""Running a spill or an ensemble of it from Python, with the results as xarray Datasets.

Given a folder, the results are the command's own files: a run writes
``run.nc`` (and ``trajectories.nc`` where asked), an ensemble
``ensemble.nc``, with the NPZ, the GeoTIFF, the log and the manifest beside
them, through the same code as ``pelagrin run`` and ``pelagrin ensemble``,
and the Dataset reads them lazily. Without one, a run builds the same Dataset
in memory from its stored steps and writes no file; an ensemble's files go to
a temporary folder that is removed once the Dataset is loaded into memory.
"""

from __future__ import annotations

import os
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import TYPE_CHECKING, Any, Union

from pelagrin_spill.runs.ensemble_plan import DEFAULT_RUNS, ENSEMBLE_NC
from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.runs.executors import default_workers
from pelagrin_spill.runs.progress import Progress
from pelagrin_spill.runs.plan import RUN_NC
from pelagrin_spill.model.simulation import Scenario
from pelagrin_spill.model.spill import Spill
from pelagrin_spill.io.trajectories import TRAJECTORIES_NC

if TYPE_CHECKING:  # xarray takes a second to import; a run pays for it once it has results
    import xarray as xr

Folder = Union[str, "os.PathLike[str]"]

TRAJECTORY_PREFIX = "trajectory_"


def _scenario(spill: Spill | Scenario) -> Scenario:
    if not isinstance(spill, (Spill, Scenario)):
        raise PelagrinError.about("{spill} must be a Spill or a Scenario, not {value}", value=_kind(spill))
    return spill.scenario() if isinstance(spill, Spill) else spill


def _kind(value: Any) -> str:
    """The value and its type, on one short line: an array's or a mapping's own text may run to many."""
    text = repr(value)
    return type(value).__name__ if "\n" in text or len(text) > 60 else f"{text} ({type(value).__name__})"


def _folder(path: Any) -> None:
    if path is not None and not isinstance(path, (str, os.PathLike)):
        raise PelagrinError.about("{path} must be a folder's name (str or os.PathLike) or None, not {value}",
                                  value=_kind(path))


def _switches(**switches: Any) -> None:
    for name, value in switches.items():
        if not isinstance(value, bool):
            raise PelagrinError.about(f"{{{name}}} must be True or False, not {{value}}", value=_kind(value))


def _progress(progress: Any) -> None:
    if not (progress is None or isinstance(progress, bool) or callable(progress)):
        raise PelagrinError.about("{progress} must be True, False, None or a callable, not {value}",
                                  value=_kind(progress))


@contextmanager
def _results_folder(path: Folder | None) -> Iterator[tuple[Path, bool]]:
    """(folder, whether the Dataset must be loaded before the folder goes)."""
    if path is not None:
        yield Path(path), False
        return
    with tempfile.TemporaryDirectory(prefix="pelagrin-") as folder:
        yield Path(folder), True


def _read(path: Path, into_memory: bool) -> xr.Dataset:
    import xarray as xr

    return xr.load_dataset(path) if into_memory else xr.open_dataset(path)


def _read_bytes(content: memoryview) -> xr.Dataset:
    """A NetCDF file made in memory, decoded as ``_read`` decodes one on disk."""
    import xarray as xr

    from pelagrin_spill.io.netcdf import ENGINE

    return xr.load_dataset(content, engine=ENGINE)


def run(
    spill: Spill | Scenario,
    path: Folder | None = None,
    *,
    save_every: int = 1,
    trajectories: bool = False,
    progress: Progress = False,
    pictures: bool = False,
    allow_large_output: bool = False,
) -> xr.Dataset:
    """Runs one spill and returns its results.

    Parameters
    ----------
    spill : Spill or Scenario
        What to run.
    path : str or os.PathLike, optional
        A folder for the result files (``run.nc``, ``run.npz``, ``native.log``,
        ``manifest.json``, ``density.tif`` on a georeferenced map, ...). The
        Dataset then reads ``run.nc`` lazily. Without a folder the Dataset is
        built in memory from the stored steps and no file is written.
    save_every : int
        Store the grids after every ``save_every``-th step and after the last.
    trajectories : bool
        Also record every particle's track at the stored steps: variables
        ``trajectory_*`` along the dimensions ``trajectory`` (one per particle
        a run can release) and ``trajectory_time`` (the start and the stored
        steps), and ``trajectories.nc`` in the folder.
    progress : bool or None or callable
        True for a tqdm bar, False for none, None for a bar on a terminal
        only, or a callable called as ``progress(steps_done, steps)``.
    pictures : bool
        Also draw ``density.png`` in the folder (and ``budget.png`` for a
        spill of a named oil); without a folder nothing is drawn.
    allow_large_output : bool
        Write results that would need more memory to load than the size limit.

    Returns
    -------
    xarray.Dataset
        CF-1.8: ``particle_count`` and ``density`` along ``time`` (or
        ``step``), the map's coordinates, the final particle positions, the
        land mask, the run's parameters and summary as attributes. For a
        spill of a named oil also, along ``time``, its budget in kg
        (``oil_released``, ``oil_afloat``, ``oil_evaporated``,
        ``oil_dispersed``, ``oil_beached``, ``oil_off_map``, and what went
        through the shore: ``oil_stranded`` and ``oil_refloated``), the
        emulsion's mean water fraction ``oil_water_fraction``, and over the map the
        oil's mass per area ``oil_mass_per_area`` (g/m^2) and the emulsion's
        mean thickness ``oil_thickness`` (m).
        With ``Spill(strand_after=...)`` also ``stranded``, the particles
        stranded on each cell during the run, and ``coastal``, the cells where
        oil can strand; with an oil too, ``oil_stranded_on_cell``, the oil's
        mass (kg) stranded on each cell, and ``oil_beached_on_cell``, the oil
        still on its shore at the end (``Spill(refloat_half_life=...)``).

    Raises
    ------
    PelagrinError
        For a spill that does not fit its map, output beyond the size limit,
        or a failing simulator.
    """
    from pelagrin_spill.runs.with_files import run_in_memory, run_into_folder

    _folder(path)
    _positive(save_every, "save_every")
    _switches(trajectories=trajectories, pictures=pictures, allow_large_output=allow_large_output)
    _progress(progress)
    scenario = _scenario(spill)
    if path is None:
        # Pictures are drawn only into a folder, where they can be seen.
        results = run_in_memory(scenario, progress, save_every, allow_large_output, trajectories)
        assert results.dataset is not None  # a run in memory has its Dataset
        if results.trajectories is None:
            return results.dataset
        return _with_trajectories(results.dataset, _read_bytes(results.trajectories))
    folder = Path(path)
    run_into_folder(
        scenario,
        folder,
        progress=progress,
        save_every=save_every,
        allow_large_output=allow_large_output,
        trajectories=trajectories,
        pictures=pictures,
    )
    dataset = _read(folder / RUN_NC, False)
    if trajectories:
        dataset = _with_trajectories(dataset, _read(folder / TRAJECTORIES_NC, False))
    return dataset


def _with_trajectories(dataset: xr.Dataset, tracks: xr.Dataset) -> xr.Dataset:
    """The run's Dataset with the trajectory file's variables, prefixed, on a time axis of their own."""
    renamed = tracks.rename({"time": f"{TRAJECTORY_PREFIX}time"})
    # ``trajectory`` (the particle's id) names its dimension and keeps its name.
    renamed = renamed.rename_vars(
        {name: f"{TRAJECTORY_PREFIX}{name}" for name in renamed.variables if not str(name).startswith("trajectory")}
    )
    return dataset.assign(renamed.data_vars).assign_coords(renamed.coords)


def run_ensemble(
    spill: Spill | Scenario,
    runs: int = DEFAULT_RUNS,
    path: Folder | None = None,
    *,
    workers: int | None = None,
    client: Any = None,
    any_time: bool = False,
    progress: Progress = False,
    pictures: bool = False,
    allow_large_output: bool = False,
) -> xr.Dataset:
    """Runs the spill ``runs`` times with seeds ``seed``, ``seed + 1``, ... and returns the probability of oil.

    The members are counted in integers, so the result is the same to the bit
    on one thread, many threads or a Dask cluster.

    Parameters
    ----------
    spill : Spill or Scenario
        What to run; its seed is the first member's.
    runs : int
        How many members.
    path : str or os.PathLike, optional
        A folder for the result files (``ensemble.nc``, ``ensemble.npz``, ...);
        without one the results are loaded into memory and no file is left.
    workers : int, optional
        Runs at once on this machine (default: one per core this process may
        use, at most one per run): threads, or, for a spill with forcing or a
        release (whose steps do much of their work in Python, under its
        lock), processes forked from this one.
    client : distributed.Client or str, optional
        A Dask client, or its scheduler's address, to run the members on
        instead of local threads.
    any_time : bool
        Count oil at any step, not only at the end.
    progress : bool or None or callable
        As for ``run``; a callable is called as ``progress(members_done, runs)``.
    pictures : bool
        Also draw ``probability.png`` in the folder.
    allow_large_output : bool
        Write results beyond the size limit.

    Returns
    -------
    xarray.Dataset
        CF-1.8: ``probability``, ``hits`` and ``source_runs`` over the map,
        the land mask, the parameters and summary as attributes. For a
        spill of a named oil also, along ``appearance_code`` (the Bonn
        Agreement's codes 1 to 5, their lower thicknesses in
        ``appearance_thickness``), ``oil_probability`` and ``oil_hits``: the
        share and number of runs whose oil over the cell was at least that
        thick; along ``run``, each run's ``run_seed`` and its budget at the end
        in kg (``run_oil_released``, ``run_oil_evaporated``, ...); and along
        ``quantile`` the budget's quantiles over the runs
        (``oil_evaporated_quantile``, ...). Members weather and strand their
        oil as ``run`` does (``Spill(strand_after=...)`` included).

    Raises
    ------
    PelagrinError
        For a spill that does not fit its map, an unreachable scheduler, or a
        failing simulator.
    """
    from pelagrin_spill.runs.ensemble import ensemble

    _positive(runs, "runs")
    _folder(path)
    _switches(any_time=any_time, pictures=pictures, allow_large_output=allow_large_output)
    _progress(progress)
    scenario = _scenario(spill)
    scheduler = None if client is None else client if isinstance(client, str) else client.scheduler.address
    if workers is None:
        workers = default_workers(runs)
    _positive(workers, "workers")
    with _results_folder(path) as (folder, into_memory):
        ensemble(
            scenario,
            runs,
            folder,
            workers=workers,
            any_time=any_time,
            scheduler=scheduler,
            progress=progress,
            allow_large_output=allow_large_output,
            pictures=pictures,
        )
        return _read(folder / ENSEMBLE_NC, into_memory)


def _positive(value: int, what: str) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise PelagrinError.about(f"{{{what}}} must be a whole number of 1 or more, not {{value}}", value=_kind(value))
