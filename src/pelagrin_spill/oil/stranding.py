"""Stranding: oil that stays against the coast long enough is taken off the water and counted on its cell.

The rule
--------
A particle is *against the coast* after a step when its cell is a sea cell
with land among its eight neighbours. Eight, not four: the step moves a
particle along both axes at once and keeps it in place when the cell it would
enter is land, so a cell that meets land only at a corner holds particles
against that corner just as an edge does. The edge of the map is not land
(oil that crosses it drifts off the map).

Time against the coast is counted per particle id, a whole time step for each
step after which the particle is against the coast (from the first step it
drifts: the step that emits a particle does not count), and it must be
continuous: a step that ends with the particle away from the coast starts its
clock again. A particle that merely brushes past a headland is carried on;
one held against the shore by wind or current strands. It strands after the
first step that brings its time against the coast to at least the time
given (``Spill(strand_after=...)``, which the command takes too): with 30-minute steps
and ``6h``, after the 12th step in a row that it ends against the coast.

A stranded particle is taken out of the simulator by its id
(``remove_particles``): the other particles keep their ids, entry steps,
positions and order, no word of the random stream is drawn, the counts per
cell follow, and the simulator never issues an id twice, so later particles
get new ids above the stranded ones.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from pelagrin_spill.io.map_file import SEA


@dataclass(frozen=True)
class Stranded:
    """The particles a step stranded: ``ids`` (int64), their ``cells`` (int32, 2 x n, row 0 x, row 1 y) and
    ``positions`` (float64, 2 x n), where they may float off again."""

    ids: np.ndarray
    cells: np.ndarray
    positions: np.ndarray


NEVER = np.iinfo(np.int64).min  # the last step on the coast of a particle never there
NONE_STRANDED = Stranded(np.zeros(0, dtype=np.int64), np.zeros((2, 0), dtype=np.int32), np.zeros((2, 0)))


def coastal_cells(grid: np.ndarray) -> np.ndarray:
    """Sea cells with land among their eight neighbours; ``grid`` and the result are indexed [x, y]."""
    land = np.pad(grid != SEA, 1, constant_values=False)  # beyond the map's edge is no land
    cols, rows = grid.shape
    touching: np.ndarray = np.zeros(grid.shape, dtype=bool)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            if dx or dy:
                touching |= land[1 + dx : 1 + dx + cols, 1 + dy : 1 + dy + rows]
    coast: np.ndarray = touching & (grid == SEA)
    return coast


def steps_to_strand(strand_after_s: float, time_step_s: float) -> int:
    """Steps in a row against the coast after which a particle strands: the first whose time reaches the limit."""
    # Rounded first, so that 6 h in steps of 30 min is 12 steps and not 13 through a division's last bit.
    return max(1, math.ceil(round(strand_after_s / time_step_s, 9)))


class Stranding:
    """Keeps each particle's time against the coast and strands those that stayed long enough.

    ``grid`` is the map indexed [x, y]; ``after_steps`` the steps in a row after which a particle strands.
    """

    def __init__(self, grid: np.ndarray, after_steps: int) -> None:
        self.coast = coastal_cells(grid)
        self.coast_flat = self.coast.ravel()  # [x * rows + y]
        self.rows = grid.shape[1]
        self.cell_index_type = np.int32 if grid.size < 2**31 else np.int64  # for x * rows + y
        self.after_steps = after_steps
        # Per id: the steps in a row it has ended against the coast, and the last step it did (NEVER: none),
        # so that only the particles on the coast are looked at and a clock is stale once a step was missed.
        self.against = np.zeros(0, dtype=np.int64)
        self.last_on_coast = np.zeros(0, dtype=np.int64)
        self.per_cell = np.zeros(grid.shape, dtype=np.int64)  # stranded particles, per cell [x, y]

    def after_step(self, sim: Any, step: int) -> Stranded:
        """Counts ``step`` (the simulator's step count since its reset; called after every step) and takes
        out the particles it stranded."""
        # Views of the simulator's own arrays, read before the removal below changes them.
        ids = np.asarray(sim.particle_ids)
        positions = np.asarray(sim.contamination_position)
        # Stored positions lie inside the map, above -1: truncation toward zero gives the cell, as the simulator's.
        cells = positions.astype(np.int32)
        flat = np.multiply(cells[0], self.rows, dtype=self.cell_index_type)
        flat += cells[1]
        coastal = np.flatnonzero(self.coast_flat[flat])
        # A particle emitted in this step has spent no time afloat yet: its first step counts from the next.
        coastal = coastal[np.asarray(sim.entry_steps)[coastal] < step]
        on_coast = ids[coastal]
        self._make_room(on_coast)
        running = self.last_on_coast[on_coast] == step - 1
        against = np.where(running, self.against[on_coast] + 1, 1)
        self.against[on_coast] = against
        self.last_on_coast[on_coast] = step
        stranding = coastal[against >= self.after_steps]
        if stranding.size == 0:
            return NONE_STRANDED
        # Copies, taken before the views change.
        stranded = Stranded(ids[stranding], cells[:, stranding], np.array(positions[:, stranding], dtype=np.float64))
        sim.remove_particles(stranded.ids)
        np.add.at(self.per_cell, (stranded.cells[0], stranded.cells[1]), 1)
        return stranded

    def _make_room(self, ids: np.ndarray) -> None:
        if ids.size and ids.max() >= self.against.size:
            size = max(int(ids.max()) + 1, 2 * self.against.size)
            self.against = np.concatenate([self.against, np.zeros(size - self.against.size, dtype=np.int64)])
            self.last_on_coast = np.concatenate(
                [self.last_on_coast, np.full(size - self.last_on_coast.size, NEVER, dtype=np.int64)])

    @property
    def total(self) -> int:
        return int(self.per_cell.sum())

    def summary_line(self) -> str:
        """How many particles stranded, and on how many coastal cells."""
        cells = int(np.count_nonzero(self.per_cell))
        return (f"stranded:            {self.total} particles on {cells} of {int(self.coast.sum())} coastal cells "
                f"(after {self.after_steps} steps in a row against the coast)")


def stranding_for(scenario: Any) -> Stranding | None:
    """The stranding of a run whose scenario asks for it (``strand_after_s``), else None."""
    after_s = getattr(scenario, "strand_after_s", None)
    if after_s is None:
        return None
    assert scenario.clock is not None  # a time against the coast is refused for a run in steps
    return Stranding(scenario.grid, steps_to_strand(after_s, scenario.clock.time_step_s))


def stranded_variables(
    stranding: Stranding, dims: tuple[str, str], oil_kg: np.ndarray | None = None,
    oil_on_shore_kg: np.ndarray | None = None,
) -> dict[str, Any]:
    """The stranded layers of run.nc, on the map's grid (``dims``, as the density's): (dims, values, attributes).

    ``oil_kg``, the oil stranded on each cell (indexed [x, y]), is a layer of its own when the run spills an oil.
    ``oil_on_shore_kg``: the oil on the shore of each cell at the end, where stranded oil floats off again
    (None: all that stranded is still there).
    """
    oil = {} if oil_kg is None else {
        "oil_stranded_on_cell": (dims, oil_kg.T, {
            "long_name": "mass of oil stranded on the coastal cell during the run",
            "units": "kg",
        }),
        "oil_beached_on_cell": (dims, (oil_kg if oil_on_shore_kg is None else oil_on_shore_kg).T, {
            "long_name": "mass of oil on the shore of the coastal cell at the end, stranded and not floated off",
            "units": "kg",
        }),
    }
    return {
        **oil,
        "stranded": (dims, stranding.per_cell.astype(np.int32).T, {
            "long_name": "particles stranded on the coastal cell during the run",
            "units": "1",
            "strand_after_steps": np.int32(stranding.after_steps),
            "stranded_total": np.int32(stranding.total),
        }),
        "coastal": (dims, stranding.coast.astype(np.int8).T, {
            "long_name": "sea cell with land among its 8 neighbours, where oil can strand",
            "units": "1",
        }),
    }
