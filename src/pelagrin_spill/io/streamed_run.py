"""``run.nc`` written as the run goes: each stored step's grids appended along an unlimited time axis.

The file is laid out first, with the map, its coordinates and the parameters
and no stored step (see ``netcdf_output``); each stored step then adds one
slice of the counts and of the density and its time, so memory holds one
step's grids however many are stored. After the last step the particles'
positions, anything else the run adds, and the summary's attributes are
appended. Every write goes through the same calls in the same order, so the
same options still give the same bytes.
"""

from __future__ import annotations

from collections.abc import Mapping
from pathlib import Path
from typing import Any

import numpy as np

from pelagrin_spill.model.physical import Clock


class StreamedRunFile:
    """The open ``run.nc`` of a run that is going on."""

    def __init__(self, path: Path, grid: np.ndarray, georef: Any, clock: Clock | None, title: str,
                 parameters: Mapping[str, Any], extra: Mapping[str, Any] | None = None) -> None:
        """``extra``: more variables along the time axis (DataArrays with no stored step), which ``add`` fills."""
        # Imported here: xarray and netCDF4 take a second to load, which a refused run must not pay.
        import netCDF4

        from pelagrin_spill.io.netcdf import time_dim, run_start_dataset, write_dataset

        self.path, self.clock, self.georef = Path(path), clock, georef
        self.time_dim = time_dim(clock)
        start = run_start_dataset(grid, georef, clock, title, parameters, extra)
        write_dataset(start, self.path, clock, self.time_dim)
        self._file = netCDF4.Dataset(self.path, "a")
        self._file.set_auto_mask(False)
        extra_grids = [name for name, variable in (extra or {}).items() if variable.ndim == 3]
        for name in ("particle_count", "density", *extra_grids):
            # Every chunk is one whole step, written once: a cache would only hold steps already on disk
            # (by default up to tens of MB a variable, which made a long run's memory grow).
            self._file.variables[name].set_var_chunk_cache(size=0, nelems=0, preemption=1.0)
        self.stored = 0

    def add(self, step: int, counts: np.ndarray, density: np.ndarray, extra: Mapping[str, Any] | None = None) -> None:
        """The grids after ``step``, as the simulator gives them (indexed [x, y]), and the ``extra`` variables' values."""
        i = self.stored
        variables = self._file.variables
        variables["particle_count"][i] = np.asarray(counts, dtype=np.int32).T
        variables["density"][i] = np.asarray(density, dtype=np.float64).T
        for name, value in (extra or {}).items():
            variables[name][i] = np.asarray(value, dtype=np.float64).T
        variables["step"][i] = np.int32(step)
        if self.clock is not None:
            # Seconds since the start, as the time axis is encoded.
            offset = self.clock.times([step])[0] - np.datetime64(self.clock.start, "ms")
            variables["time"][i] = offset / np.timedelta64(1, "s")
        self.stored += 1

    def finish(self, ending: Mapping[str, Any], summary: Mapping[str, Any]) -> None:
        """Closes the file after adding the variables ``ending`` (as a Dataset takes them) and the ``summary_*``
        attributes."""
        import xarray as xr

        from pelagrin_spill.io.netcdf import append_dataset, flat_attributes

        self._file.close()
        append_dataset(xr.Dataset(dict(ending)), self.path)
        import netCDF4

        with netCDF4.Dataset(self.path, "a") as file:
            file.setncatts(flat_attributes("summary", summary))

    def close(self) -> None:
        """Closes the file if ``finish`` did not.

        After a failed write the file is discarded, and the failure that came first says what went wrong.
        """
        if self._file.isopen():
            try:
                self._file.close()
            except (RuntimeError, OSError):
                pass

