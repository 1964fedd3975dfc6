"""A run described in physical units, turned into the simulator's parameters.

The simulator's time unit becomes the second: ``dt`` is the time step in
seconds, the wind and the currents are handed over in cells per second, the
wind coefficient is the windage and the current coefficient 1. Sizes in
metres come from the map's georeference: on a latitude-longitude map the
cell sizes at its middle latitude; on a projected map the square cell and the
projection's scale and meridian convergence cell by cell, so there every
velocity, a uniform wind too, reaches the simulator as a current field and
its own wind is zero.
Putting the step's length into ``dt``, rather than making every quantity "per
step", also keeps the emission prompt: a source emits once its account times
``dt`` exceeds 1, so with ``dt`` in seconds the first particles leave in the
first step instead of after a warm-up of ``1 / flow`` steps.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from datetime import datetime
from functools import cached_property
from typing import Any

import numpy as np

from pelagrin_spill.forcing import times as timing
from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.oil.cell_cap import OilCap
from pelagrin_spill.oil.spilled import OilRelease
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.model.units import DEFAULT_START, cells_per_second, flow_per_step, random_walk_gamma, wind_from_degrees

DEFAULT_TIME_STEP_S = 1800.0
DEFAULT_DIFFUSIVITY = 10.0  # m^2/s, a common horizontal eddy diffusivity at sea
DEFAULT_WINDAGE = 0.03  # the classic "3% of the wind" rule for surface oil
DEFAULT_RATE = 100.0  # particles per hour per spill point


@dataclass(frozen=True)
class Clock:
    """Model time: ``start`` (UTC) plus ``time_step_s`` per step (negative for a run back in time).

    ``steps`` is the run's number of steps once it is known (the forcing's
    files may decide it), else 0. The forcing reads its files at times in
    seconds since 1970 (``start_s``, ``time_of``, ``end_s``).
    """

    start: datetime = DEFAULT_START
    time_step_s: float = DEFAULT_TIME_STEP_S
    steps: int = 0

    @cached_property
    def start_s(self) -> float:
        return timing.from_datetime(self.start)

    @property
    def end_s(self) -> float:
        return self.start_s + self.steps * self.time_step_s

    def time_of(self, step: float) -> float:
        """Seconds since 1970 at ``step`` (a fraction for a time inside a step)."""
        return self.start_s + step * self.time_step_s

    def times(self, steps: Any) -> np.ndarray:
        """datetime64[ms] of the given step numbers (step 0 is ``start``)."""
        offsets = np.rint(np.asarray(steps, dtype=np.float64) * self.time_step_s * 1000.0).astype("timedelta64[ms]")
        # Named with its type: some NumPy releases' stubs give this sum as Any.
        times: np.ndarray = np.datetime64(self.start, "ms") + offsets
        return times

    def hours(self, steps: int) -> float:
        return steps * self.time_step_s / 3600.0


def ground_cell_size(
    georef: Georeference | ProjectedGrid, sources: np.ndarray | None = None
) -> tuple[float, float]:
    """A cell's east-west and south-north size on the ground, in metres, where the oil starts.

    On a projected map: the square cell over the projection's scale at the
    source cells (x, y) when they are given, else its middle scale over the
    map. On a latitude-longitude map: the sizes at its middle latitude.
    Each kind of map knows its own (``MapGrid.ground_cell_size``).
    """
    return georef.ground_cell_size(sources)


@dataclass(frozen=True)
class PhysicalSetup:
    """A scenario's physics in SI units: metres, seconds, m/s; directions towards east and north."""

    clock: Clock = Clock()
    diffusivity: float = DEFAULT_DIFFUSIVITY  # m^2/s
    windage: float = DEFAULT_WINDAGE  # share of the wind speed the oil drifts with
    wind: tuple[float, float] = (0.0, 0.0)  # m/s towards east, north
    current: tuple[float, float] = (0.0, 0.0)  # m/s towards east, north; the same in every cell
    rate: float = DEFAULT_RATE  # particles per hour per spill point
    oil: OilCap | None = None  # the oil each particle carries, which sets the cap
    spilled: OilRelease | None = None  # a named oil, weathered as the run goes

    def simulator_parameters(
        self, georef: Georeference | ProjectedGrid, sources: np.ndarray | None = None
    ) -> dict[str, float]:
        """Constructor parameters (names without the underscore) that carry this physics.

        The random walk is set for the cell's size on the ground where the oil starts (``ground_cell_size``).
        """
        dt = self.clock.time_step_s
        width, height = ground_cell_size(georef, sources)
        gamma = random_walk_gamma(self.diffusivity, dt, width, height)
        return {"dt": dt, "kw": self.windage, "kc": 1.0, "gamma": gamma, "flow": flow_per_step(self.rate, dt)}

    def wind_cells_per_second(self, georef: Georeference | ProjectedGrid) -> tuple[float, float]:
        if georef.projected:
            return (0.0, 0.0)  # folded into the currents
        return (
            cells_per_second(self.wind[0], georef.cell_width_m),
            cells_per_second(self.wind[1], georef.cell_height_m),
        )

    def current_fields(self, georef: Georeference | ProjectedGrid) -> tuple[np.ndarray, np.ndarray]:
        """(v, u): the current's x and y components in cells per second, (rows, cols) as ``reset`` takes them.

        On a projected map they also carry the wind's drift, ``windage * wind`` (the current coefficient is 1).
        """
        if georef.projected:
            return georef.uniform_velocity_on_cells(
                self.current[0] + self.windage * self.wind[0], self.current[1] + self.windage * self.wind[1]
            )
        return georef.uniform_velocity_on_cells(*self.current)

    def describe(self) -> dict[str, Any]:
        """JSON-ready record, with units in the names."""
        return {
            "start": self.clock.start.isoformat(),
            "time_step_s": self.clock.time_step_s,
            "diffusivity_m2_s": self.diffusivity,
            "windage": self.windage,
            "wind_east_m_s": self.wind[0],
            "wind_north_m_s": self.wind[1],
            "wind_speed_m_s": math.hypot(*self.wind),
            # The direction it blows from, as a forecast gives it; none for calm.
            "wind_from_deg": None if self.wind == (0.0, 0.0) else wind_from_degrees(*self.wind),
            "current_east_m_s": self.current[0],
            "current_north_m_s": self.current[1],
            "rate_per_hour": self.rate,
            **({} if self.oil is None else self.oil.describe()),
            **({} if self.spilled is None else self.spilled.describe()),
        }
