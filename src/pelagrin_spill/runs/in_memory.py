"""``run.nc``'s Dataset built in memory as the run goes, for a run that keeps no files.

It takes the same calls as ``StreamedRunFile`` in the same order: the layout
first (the map, its coordinates, the parameters, no stored step), then each
stored step's grids, then the particles' positions and the summary. The
stored steps go into arrays made once for all of them, so a step costs a copy
of its grids and nothing else. The result is the Dataset that reading the
command's ``run.nc`` gives: the same variables, values, coordinates and
attributes.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import TYPE_CHECKING, Any

import numpy as np

from pelagrin_spill.model.physical import Clock

if TYPE_CHECKING:  # xarray is loaded with the first run that makes a Dataset
    import xarray as xr


class RunInMemory:
    """The Dataset of a run that is going on, with room for ``stored`` steps."""

    def __init__(self, grid: np.ndarray, georef: Any, clock: Clock | None, title: str,
                 parameters: Mapping[str, Any], extra: Mapping[str, Any] | None = None, stored: int = 0) -> None:
        """``extra``: more variables along the time axis (DataArrays with no stored step), which ``add`` fills."""
        import xarray as xr

        from pelagrin_spill.io.netcdf import run_start_layout, time_dim

        self.clock = clock
        self.time_dim = time_dim(clock)
        variables, coords, self._attrs = run_start_layout(grid, georef, clock, title, parameters, extra)
        # Kept as variables: the one Dataset is made at the end, from all of them.
        self._start = {name: xr.as_variable(value) for name, value in {**variables, **coords}.items()}
        self._coordinates = set(coords)
        # Filled step by step before they are read; the last steps of a run cut short stay out of the Dataset.
        self._along_time = {
            name: np.empty((stored, *variable.shape[1:]), dtype=variable.dtype)
            for name, variable in self._start.items()
            if name not in self._coordinates and variable.dims[:1] == (self.time_dim,)
        }
        self._steps = np.empty(stored, dtype=np.int32)
        self.stored = 0
        self.dataset: xr.Dataset | None = None

    def add(self, step: int, counts: np.ndarray, density: np.ndarray, extra: Mapping[str, Any] | None = None) -> None:
        """The grids after ``step``, as the simulator gives them (indexed [x, y]), and the ``extra`` variables' values."""
        i = self.stored
        self._along_time["particle_count"][i] = np.asarray(counts).T
        self._along_time["density"][i] = np.asarray(density).T
        for name, value in (extra or {}).items():
            self._along_time[name][i] = np.asarray(value, dtype=np.float64).T
        self._steps[i] = step
        self.stored += 1

    def finish(self, ending: Mapping[str, Any], summary: Mapping[str, Any]) -> None:
        """The Dataset, with the variables ``ending`` (as a Dataset takes them, none a coordinate) and the
        ``summary_*`` attributes added: ``self.dataset``."""
        import xarray as xr

        from pelagrin_spill.io.netcdf import flat_attributes

        start, stored = self._start, self.stored
        variables = dict(start)
        for name, values in self._along_time.items():
            variables[name] = xr.Variable(start[name].dims, values[:stored], start[name].attrs)
        variables["step"] = xr.Variable((self.time_dim,), self._steps[:stored], start["step"].attrs)
        if self.clock is not None:
            # As a reader of the file gets them: seconds since the start, decoded to nanoseconds.
            times = self.clock.times(self._steps[:stored]).astype("datetime64[ns]")
            variables["time"] = xr.Variable(("time",), times, start["time"].attrs)
        variables.update({name: xr.as_variable(value) for name, value in ending.items()})
        # Decoded as a reader decodes the file: variables in "seconds since" units become dates.
        dates = xr.coders.CFDatetimeCoder()
        for key, variable in variables.items():
            if " since " in str(variable.attrs.get("units")) and variable.dtype.kind in "iuf":
                variables[key] = dates.decode(variable, name=key)
        coordinates = self._coordinates
        # Made once from all its variables: each Dataset built on the way costs as much as a hundred steps.
        dataset = xr.Dataset(
            {name: variable for name, variable in variables.items() if name not in coordinates},
            coords={name: variables[name] for name in coordinates},
            attrs={**self._attrs, **flat_attributes("summary", summary)},
        )
        self.dataset = dataset

    def close(self) -> None:
        """Nothing to release: the arrays go with the object."""
