"""Bringing a running simulator's currents and wind up to date with the forcing.

The simulator's ``update_fields`` replaces its currents and wind and nothing
else: the particles (with their ids and entry steps), the generator's
stream, fuel and the emission accumulator carry on, so the run goes on
exactly as if the fields had changed in place. (A ``reset`` with seed -1
given every part of the scenario gives the same bits, but copies and
recounts every particle and issues new ids.)

The simulator's wind is one vector for the whole map. A wind that varies in
space is folded into the current field, since the step adds
``kw * wind + kc * current``: the current becomes
``current + (kw / kc) * wind`` and the uniform wind is set to zero.

The waves' Stokes drift moves the oil as it is, whatever the coefficients:
it is folded into the current field as ``stokes / kc``. A Stokes drift
estimated from the wind (``stokes_per_wind``, see ``wind_stokes``) is a
share of the wind along it, so it goes with the wind: a wind field is
folded with ``(kw + stokes_per_wind) / kc``, a uniform wind keeps its own
term and adds ``(stokes_per_wind / kc) * wind`` to the currents.

The fields of an update are those at the middle of the time it covers (one
step, or the update interval), the time-centred choice for a field that
changes during the step.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.series import ForcingOnCells
from pelagrin_spill.model.physical import Clock

NO_OFFSET = (0.0, 0.0)


@dataclass(frozen=True)
class ForcingFields:
    """What drives the run: gridded currents and winds (either may be absent) and the conversion to cells.

    ``uniform_wind`` and ``uniform_current`` (east, north, m/s) stand in for
    the wind and the currents where no files give them. ``seconds_per_unit``
    is the length in seconds of one unit of the simulator's time, so a speed
    of 1 m/s is ``seconds_per_unit / dx`` cells per unit along x.
    ``wind_offset`` and ``current_offset`` (m/s) are added everywhere, for
    ensemble members.
    """

    cells: CellCentres
    clock: Clock
    seconds_per_unit: float
    kw: float
    kc: float
    currents: ForcingOnCells | None = None
    winds: ForcingOnCells | None = None
    stokes: ForcingOnCells | None = None
    stokes_per_wind: float = 0.0  # surface Stokes drift per unit of wind, when no wave file gives it; 0: none
    uniform_wind: tuple[float, float] = NO_OFFSET
    uniform_current: tuple[float, float] = NO_OFFSET
    update_every: int = 1
    wind_offset: tuple[float, float] = NO_OFFSET
    current_offset: tuple[float, float] = NO_OFFSET

    def __post_init__(self) -> None:
        folded = self.winds is not None or self.stokes is not None or self.stokes_per_wind != 0.0
        if (folded or self.cells.velocity is not None) and self.kc == 0.0:
            raise ForcingError(
                "a wind field or a Stokes drift (from files or the wind) needs a current coefficient other than 0 (they are folded "
                "into the currents)"
            )
        if self.update_every < 1:
            raise ValueError("update_every must be at least 1")

    def fields(self, seconds: float) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """``_v`` (x), ``_u`` (y), each (H, W), and ``_wind_speed`` (2,) for ``reset`` and ``update_fields``, in cells per unit.

        The arithmetic is done in place on new arrays: one update touches
        every cell a dozen times, and it runs before every step.
        """
        shape = self.cells.shape
        if self.currents is not None:
            east, north = self.currents.at(seconds)
            _add(east, north, self.current_offset)
        else:
            east = np.full(shape, self.uniform_current[0] + self.current_offset[0])
            north = np.full(shape, self.uniform_current[1] + self.current_offset[1])
        wind = (self.uniform_wind[0] + self.wind_offset[0], self.uniform_wind[1] + self.wind_offset[1])
        if self.winds is not None:
            wind_east, wind_north = self.winds.at(seconds)
            _add(wind_east, wind_north, self.wind_offset)
            # Folded in m/s, before the conversion to cells, so a wind field gives the very
            # currents that a current file holding (kw / kc) * wind would give.
            share = self._wind_share()
            wind_east *= share
            wind_north *= share
            east += wind_east
            north += wind_north
            wind = NO_OFFSET
        elif self.stokes_per_wind != 0.0 and self.cells.velocity is None:
            stokes_share = self.stokes_per_wind / self.kc
            east += stokes_share * wind[0]
            north += stokes_share * wind[1]
        if self.stokes is not None:
            stokes_east, stokes_north = self.stokes.at(seconds)
            if self.kc != 1.0:
                stokes_east /= self.kc
                stokes_north /= self.kc
            east += stokes_east
            north += stokes_north
        if self.cells.velocity is not None:
            return self._on_projected_cells(east, north, wind)
        to_x = self.seconds_per_unit / self.cells.dx
        to_y = self.seconds_per_unit / self.cells.dy
        east *= to_x
        north *= to_y
        return east, north, np.array([wind[0] * to_x, wind[1] * to_y])

    def _on_projected_cells(
        self, east: np.ndarray, north: np.ndarray, wind: tuple[float, float]
    ) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """On a projected map the grid's axes turn from cell to cell, so even a uniform wind is a field there:
        it is folded into the currents like a wind from files, and the simulator's own wind is zero."""
        if wind != NO_OFFSET:
            share = self._wind_share()
            east += share * wind[0]
            north += share * wind[1]
        assert self.cells.velocity is not None  # only projected cells come here
        x, y = self.cells.velocity.to_cells(east, north)
        if self.seconds_per_unit != 1.0:
            x *= self.seconds_per_unit
            y *= self.seconds_per_unit
        return x, y, np.zeros(2)

    def _wind_share(self) -> float:
        """What a wind folded into the currents is multiplied by: its own drift and its waves' Stokes drift."""
        return (self.kw + self.stokes_per_wind) / self.kc

    def period_middle(self, step: int) -> float:
        """Middle of the time covered by an update made before ``step`` (0-based)."""
        covered = min(self.update_every - step % self.update_every, self.clock.steps - step)
        return self.clock.time_of(step + covered / 2)

    def initial_reset(self) -> dict[str, np.ndarray]:
        """Keyword arguments that give the first ``reset`` the fields of the first step."""
        v, u, wind = self.fields(self.period_middle(0))
        return {"_v": v, "_u": u, "_wind_speed": wind}


def _add(east: np.ndarray, north: np.ndarray, offset: tuple[float, float]) -> None:
    if offset != NO_OFFSET:
        east += offset[0]
        north += offset[1]


class Updater:
    """Makes the updates of one run; call ``before_step(sim, k)`` before every ``sim.step()``."""

    def __init__(self, forcing: ForcingFields) -> None:
        self.forcing = forcing
        self.updates = 0

    def before_step(self, sim: Any, step: int) -> bool:
        """Updates the simulator's fields if due; True when it did."""
        if step == 0 or step % self.forcing.update_every != 0:
            return False
        v, u, wind = self.forcing.fields(self.forcing.period_middle(step))
        sim.update_fields(_v=v, _u=u, _wind_speed=wind)
        self.updates += 1
        return True
