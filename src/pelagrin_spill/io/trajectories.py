"""``trajectories.nc``: every particle's track, streamed to disk as the run goes.

A CF discrete-sampling-geometry file of featureType ``trajectory`` in the
orthogonal multidimensional layout that the peers' drift models write and
their tools read: dimensions ``trajectory`` (one per particle a run can
release, in order of release: index = the particle's id) and ``time`` (the
start and every stored step), variables ``lon``, ``lat`` (or ``x``, ``y`` in
cells on a map without a georeference) and ``status`` of shape (trajectory,
time). Before its release and after it has left the map a particle's values
are missing. ``status`` is 0 (afloat) while it drifts; at the first stored
time after it left the map it is 1 (left_the_map), with the position it was
last seen at, as a deactivated element's last record carries its reason.
Per trajectory: ``release_time``/``release_step`` and
``left_map_time``/``left_map_step``, the step in which it left.

No variable names the others in a ``coordinates`` attribute, as in the peers'
files: readers that take such variables as coordinates would not find the
positions among the data.

One time column is written per stored step, in chunks of whole columns, so
the file grows as the run goes and memory does not.
"""

from __future__ import annotations

from datetime import timedelta
from pathlib import Path
from typing import Any

import numpy as np

from pelagrin_spill import __version__
from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.runs.particle_fates import NOT_YET, ParticleFates
from pelagrin_spill.model.physical import Clock
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.model.units import SECONDS_SINCE_1970

TRAJECTORIES_NC = "trajectories.nc"
AFLOAT, LEFT_THE_MAP = 0, 1
STATUS_FILL = np.int8(-1)
# What one stored value of one particle costs: two float32 coordinates and a status byte.
BYTES_PER_RECORD = 4 + 4 + 1
_CHUNK_TRAJECTORIES = 1 << 16
_INITIAL_BYTES = 1 << 20  # of a file made in memory, which grows as it needs


def epoch_seconds(clock: Clock, steps: Any) -> np.ndarray:
    """Seconds since 1970 (UTC, as the clock's naive start is) of the given step numbers."""
    # Named with its type: some NumPy releases' stubs give this quotient as Any.
    seconds: np.ndarray = (clock.times(steps) - np.datetime64("1970-01-01T00:00:00", "ms")) / np.timedelta64(1, "s")
    return seconds


def trajectory_bytes(particles: int, times: int) -> int:
    """The size of the per-time variables, which is the file's size before compression."""
    return particles * times * BYTES_PER_RECORD


class TrajectoryFile:
    """Writes the columns of ``trajectories.nc`` one stored time after another."""

    def __init__(self, path: Path | None, capacity: int, times: int, clock: Clock | None,
                 georef: Georeference | ProjectedGrid | None, title: str, save_every: int = 1,
                 oil: bool = False) -> None:
        """``oil``: the particles carry a named oil, whose mass and water fraction are columns too.

        ``path`` None: the file is made in memory, and ``finish`` gives its bytes.
        """
        # Imported here: the run's checks import this module's sizes before any NetCDF is needed.
        import netCDF4

        self.clock, self.georef, self.capacity = clock, georef, capacity
        self.column = 0
        if path is None:
            self.nc = netCDF4.Dataset(TRAJECTORIES_NC, "w", format="NETCDF4", memory=_INITIAL_BYTES)
        else:
            self.nc = netCDF4.Dataset(path, "w", format="NETCDF4")
        nc = self.nc
        nc.setncatts({
            "Conventions": "CF-1.8",
            "featureType": "trajectory",
            "title": title,
            "source": f"pelagrin {__version__}, oil-spill drift on a grid map",
            "history": f"made by pelagrin {__version__}",
            "comment": "one trajectory per particle a run can release, in order of release; values are missing "
                       "before the release and after the particle left the map",
        })
        if clock is not None:
            # The peers' readers take the model's and the output's time steps from these ("H:MM:SS").
            nc.setncatts({"time_step_calculation": str(timedelta(seconds=clock.time_step_s)),
                          "time_step_output": str(timedelta(seconds=clock.time_step_s * save_every))})
        nc.createDimension("trajectory", capacity)
        nc.createDimension("time", times)
        trajectory = nc.createVariable("trajectory", "i4", ("trajectory",))
        trajectory.setncatts({"cf_role": "trajectory_id", "long_name": "particle id (order of release)",
                              "units": "1"})
        trajectory[:] = np.arange(capacity, dtype=np.int32)
        time = nc.createVariable("time", "f8" if clock else "i4", ("time",))
        if clock is not None:
            time.setncatts({"standard_name": "time", "long_name": "model time after the step", "units": SECONDS_SINCE_1970,
                            "calendar": "proleptic_gregorian"})
        else:
            time.setncatts({"long_name": "steps completed", "units": "1"})
        step = nc.createVariable("step", "i4", ("time",))
        step.setncatts({"long_name": "steps completed", "units": "1"})
        chunks = (min(capacity, _CHUNK_TRAJECTORIES) or 1, 1)
        names = ("lon", "lat") if georef is not None else ("x", "y")
        attributes = (
            ({"standard_name": "longitude", "long_name": "longitude", "units": "degrees_east"},
             {"standard_name": "latitude", "long_name": "latitude", "units": "degrees_north"})
            if georef is not None
            else ({"long_name": "x in cells from the west", "units": "1"},
                  {"long_name": "y in cells from the south", "units": "1"})
        )
        self.coordinates = []
        for name, attrs in zip(names, attributes):
            variable = nc.createVariable(name, "f4", ("trajectory", "time"), zlib=True, complevel=1,
                                         chunksizes=chunks, fill_value=np.float32(np.nan))
            variable.setncatts(attrs)
            self.coordinates.append(variable)
        status = nc.createVariable("status", "i1", ("trajectory", "time"), zlib=True, complevel=1,
                                   chunksizes=chunks, fill_value=STATUS_FILL)
        status.setncatts({"long_name": "particle status", "flag_values": np.array([AFLOAT, LEFT_THE_MAP], np.int8),
                          "flag_meanings": "afloat left_the_map", "valid_range": np.array([0, 1], np.int8)})
        self.status = status
        self.oil = []
        if oil:
            for name, attrs in (("oil_mass", {"long_name": "mass of oil the particle carries, water not counted",
                                              "units": "kg"}),
                                ("water_fraction", {"long_name": "water fraction of the particle's emulsion",
                                                    "units": "1"})):
                variable = nc.createVariable(name, "f8", ("trajectory", "time"), zlib=True, complevel=1,
                                             chunksizes=chunks, fill_value=np.nan)
                variable.setncatts(attrs)
                self.oil.append(variable)

    def write(self, step: int, sim: Any, fates: ParticleFates, gone: np.ndarray,
              oil: tuple[np.ndarray, np.ndarray, np.ndarray] | None = None) -> None:
        """Stores the particles after ``step``; ``gone`` are the ids that left since the last stored time.

        ``oil``: the ids afloat with the mass of oil and the water fraction each carries, for a file made with oil.
        """
        t = self.column
        self.column += 1
        self.nc["step"][t] = step
        self.nc["time"][t] = step if self.clock is None else epoch_seconds(self.clock, step)
        ids = np.asarray(sim.particle_ids)
        positions = np.asarray(sim.contamination_position)
        first = np.zeros((2, self.capacity), dtype=np.float32) + np.float32(np.nan)
        status = np.full(self.capacity, STATUS_FILL, dtype=np.int8)
        first[:, ids] = self._coordinates(positions)
        status[ids] = AFLOAT
        if gone.size:
            first[:, gone] = self._coordinates(fates.last_seen[:, gone])
            status[gone] = LEFT_THE_MAP
        # Whole columns: each write fills its chunks once.
        self.coordinates[0][:, t] = first[0]
        self.coordinates[1][:, t] = first[1]
        self.status[:, t] = status
        if oil is not None:
            carried, *values = oil
            for variable, value in zip(self.oil, values):
                column = np.full(self.capacity, np.nan)
                column[carried] = value
                variable[:, t] = column

    def _coordinates(self, positions: np.ndarray) -> np.ndarray:
        if self.georef is None:
            return positions
        return np.vstack(self.georef.lonlat_of(positions))

    def finish(self, fates: ParticleFates) -> memoryview | None:
        """The per-trajectory release and leaving steps and times, then closes the file; its bytes if made in memory."""
        for what, steps, meaning in (("release", fates.released, "first afloat (its release)"),
                                     ("left_map", fates.left, "in which it left the map")):
            variable = self.nc.createVariable(f"{what}_step", "i4", ("trajectory",), fill_value=np.int32(NOT_YET))
            variable.setncatts({"long_name": f"step at whose end the particle was {meaning}", "units": "1"}
                               if what == "release" else
                               {"long_name": f"step {meaning}", "units": "1"})
            variable[:] = np.ma.masked_equal(steps, NOT_YET)
            if self.clock is not None:
                times = self.nc.createVariable(f"{what}_time", "f8", ("trajectory",), fill_value=np.nan)
                times.setncatts({"standard_name": "time", "units": SECONDS_SINCE_1970, "calendar": "proleptic_gregorian",
                                 "long_name": f"time the particle was {meaning}" if what == "release"
                                 else f"time at the end of the step {meaning}"})
                times[:] = np.where(steps == NOT_YET, np.nan, epoch_seconds(self.clock, np.maximum(steps, 0)))
        closed: memoryview | None = self.nc.close()
        return closed

    def close(self) -> None:
        if self.nc.isopen():
            self.nc.close()
