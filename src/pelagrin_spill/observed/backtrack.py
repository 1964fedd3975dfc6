"""Drifting back from a sighting to where the oil may have come from.

A backward run starts the particles where the oil was seen (a point or an
outline) at the time it was seen and steps back in time over a window: each
step moves them against the current and the wind of its (earlier) time, the
forcing files read backwards, and spreads them by the same random walk as a
forward run, since diffusion does not run backwards. Oil is not weathered
and nothing strands: land still stops the particles as it does going forward.

The result is, for each cell and each earlier time, the probability that
the oil was there: the share of the particles (over every member of an
ensemble, each with its own seed and perturbations) in the cell then.
Without diffusion a backward run is the forward run's exact reverse up to
the integration error of the simulator's steps.
"""

from __future__ import annotations

import datetime as dt
from dataclasses import dataclass, fields, replace
from pathlib import Path
from typing import Any

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.forcing.update import ForcingFields
from pelagrin_spill.model.quantities import Seconds, seconds, utc_datetime

BACKTRACK_NC = "backtrack.nc"
BACKTRACK_PNG = "backtrack.png"


@dataclass(frozen=True)
class ReversedForcing(ForcingFields):
    """A forward forcing's fields at the times of a clock that runs back, every velocity turned round."""

    def fields(self, at_seconds: float) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        v, u, wind = super().fields(at_seconds)
        return -v, -u, -wind


def _backward_forcing(forcing_setup: Any, sighting: dt.datetime) -> Any:
    """The forcing setup with its clock running back from the sighting and its fields reversed."""
    forward = forcing_setup.forcing
    clock = replace(forward.clock, start=sighting, time_step_s=-forward.clock.time_step_s)
    kept = {field.name: getattr(forward, field.name) for field in fields(forward)}
    return replace(forcing_setup, forcing=ReversedForcing(**{**kept, "clock": clock}))


def backward_scenario(spill: Any, window: Seconds) -> tuple[Any, dt.datetime]:
    """The scenario of a backward run from a Spill's points (or outline) at its ``start``, ``window`` back."""
    return backward_scenario_of(spill.options(), window, spill._scenario_from)


def backward_scenario_of(options: Any, window: Seconds, build: Any = None) -> tuple[Any, dt.datetime]:
    """The backward run of scenario ``options`` (a command line's); ``build(options)`` makes a scenario of them.

    The forcing is opened for the window before the sighting, as a forward run over it would open it.
    """
    from pelagrin_spill.model.scenario_options import scenario_from_options

    build = scenario_from_options if build is None else build
    if options.start is None:
        raise PelagrinError.about("a backtrack starts at the sighting: give its time ({start})")
    if options.schedule is not None:
        raise PelagrinError("a backtrack starts from a sighting, a point or an outline, not a schedule", USAGE)
    sighting = utc_datetime(options.start, "start")
    back_s = seconds(window, "window")
    quiet = replace(options, start=sighting - dt.timedelta(seconds=back_s), duration=back_s, steps=None, oil=None,
                    oil_file=None, volume=None, mass=None, strand_after=None, refloat_half_life=None,
                    release_duration=None, rate=None, outline_age=None)
    forward = build(quiet)
    if forward.forcing is not None:
        return replace(forward, forcing=_backward_forcing(forward.forcing, sighting)), sighting
    # Uniform fields: turned round at the source, the wind blowing from the opposite side.
    wind_from = None if options.wind_from is None else (float(options.wind_from) + 180.0) % 360.0
    current = None if options.current is None else [-float(options.current[0]), -float(options.current[1])]
    return build(replace(quiet, wind_from=wind_from, current=current)), sighting


def backtrack(spill: Any, window: Seconds, runs: int = 1, path: str | Path | None = None,
              pictures: bool = False) -> Any:
    """Each cell's probability that the oil seen at ``spill``'s points (or outline) at its start was there earlier.

    ``runs`` members with seeds ``spill.seed``, ``spill.seed + 1``, ... (each with its own perturbation when the
    spill perturbs its forcing). Returns a Dataset along ``time`` (running back from the sighting); with
    ``path``, writes ``backtrack.nc`` there (and ``backtrack.png`` with ``pictures``).
    """
    scenario, sighting = backward_scenario(spill, window)
    return run_backtrack(scenario, sighting, window, runs, path, pictures)


def run_backtrack(scenario: Any, sighting: dt.datetime, window: Seconds, runs: int = 1,
                  path: str | Path | None = None, pictures: bool = False) -> Any:
    """Runs a backward scenario (see :func:`backward_scenario_of`) ``runs`` times; as :func:`backtrack`."""
    from pelagrin_spill.model.simulation import start

    cols, rows = scenario.grid.shape
    total = np.zeros((scenario.steps + 1, cols, rows))
    released = 0
    for member in range(runs):
        sim = start(scenario, seed=scenario.seed + member)
        released += int(np.asarray(sim.contamination_position).shape[1])
        total[0] += np.asarray(sim.density)
        for step in range(1, scenario.steps + 1):
            scenario.before_step(sim, step)
            sim.step()
            total[step] += np.asarray(sim.density)
    step_s = scenario.clock.time_step_s
    times = np.datetime64(sighting, "ms") - (np.arange(scenario.steps + 1) * step_s * 1000).astype("timedelta64[ms]")
    dataset = _dataset(scenario, total / released, times, runs, released, window)
    if path is not None:
        folder = Path(path)
        folder.mkdir(parents=True, exist_ok=True)
        dataset.to_netcdf(folder / BACKTRACK_NC)
        if pictures:
            from pelagrin_spill.pictures.backtrack import save_backtrack_png

            save_backtrack_png(folder / BACKTRACK_PNG, dataset)
    return dataset


def _dataset(scenario: Any, probability: np.ndarray, times: np.ndarray, runs: int, released: int,
             window: Seconds) -> Any:
    import xarray as xr

    from pelagrin_spill.io.netcdf import _grid_coords, _land_mask, _with_grid_mapping, grid_dims

    dims = grid_dims(scenario.georeference)
    variables = {
        "probability": xr.DataArray(
            np.transpose(probability, (0, 2, 1)), dims=("time", *dims),
            attrs={"long_name": "probability that the oil seen was in the cell at the time", "units": "1"},
        ),
        "land_mask": _land_mask(scenario.grid, dims),
    }
    _with_grid_mapping(variables, scenario.georeference, dims)
    coords = {**_grid_coords(scenario.grid.shape, scenario.georeference),
              "time": ("time", times.astype("datetime64[ns]"), {"standard_name": "time", "axis": "T"})}
    return xr.Dataset(variables, coords=coords, attrs={
        "Conventions": "CF-1.8",
        "title": f"pelagrin backtrack on {scenario.map_name}",
        "comment": "particles stepped back in time from the sighting against the currents and winds, diffused as "
                   "forward; no weathering, no stranding",
        "backtrack_window_s": float(seconds(window, "window")),
        "backtrack_runs": runs,
        "backtrack_particles": released,
        "time_step_s": float(scenario.clock.time_step_s),
    })


def likeliest_cells(probability: np.ndarray, share: float) -> np.ndarray:
    """The fewest cells that hold ``share`` of the probability (True there): the high-probability area."""
    flat = np.asarray(probability, dtype=np.float64).ravel()
    order = np.argsort(-flat, kind="stable")
    held = np.cumsum(flat[order])
    count = int(np.searchsorted(held, share * held[-1]) + 1)
    chosen = np.zeros(flat.size, dtype=bool)
    chosen[order[:count]] = True
    return chosen.reshape(np.shape(probability))
