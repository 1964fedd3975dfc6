"""How much memory a run will hold at its peak, estimated before it starts.

The result files' sizes bound what loading them needs, not what the run
needs meanwhile: the simulator's own grids, the density read out after each
step, and above all drawing the picture, where
matplotlib makes several full-size copies of the map and the density. The
figures below were measured (peak resident memory of ``pelagrin run`` and
``pelagrin ensemble`` on maps of 1000 x 1000 to 4000 x 4000 cells, nine
tenths sea, and of the simulator with 3 million particles) and rounded up:
the largest run peaked at 3.5 GB, where the estimate says 3.9 GB.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from pelagrin_spill.runs.size import RunSize

from pelagrin_spill.model.largest_values import MEMORY_LIMIT

# The interpreter with numpy, matplotlib, xarray and the module loaded.
BASE_BYTES = 170_000_000
# Per cell of the map: the map as read and as handed over, the simulator's
# grids, the density read-outs, and the picture (about 120 of these).
RUN_BYTES_PER_CELL = 195
# Per particle: the simulator's (about 60) and the copies the results and the picture take.
PARTICLE_BYTES = 130
SIMULATOR_PARTICLE_BYTES = 64
# An ensemble: the tally, the probability map, its file and its picture, per cell.
ENSEMBLE_BYTES_PER_CELL = 150
# Each member in flight: its simulator's grids and the cells it oiled.
MEMBER_BYTES_PER_CELL = 25
# A map of square cells on a projected plane: every cell's projection factors and its latitude and
# longitude, kept for the velocities and the results (a 2000 x 2000 run peaked 34 per cell higher).
PROJECTED_BYTES_PER_CELL = 40


def projected_bytes(size: RunSize) -> int:
    """What a projected map adds to a command's peak; none for other maps."""
    return size.cells * PROJECTED_BYTES_PER_CELL if size.projected else 0


def run_peak_bytes(cells: int, particles: int) -> int:
    """The peak memory of a run on ``cells`` cells with up to ``particles``.

    The stored steps' grids are written to the result files as the run goes, so their number does not count.
    """
    return BASE_BYTES + cells * RUN_BYTES_PER_CELL + particles * PARTICLE_BYTES


def ensemble_peak_bytes(cells: int, members_in_flight: int, particles: int) -> int:
    """The peak memory of an ensemble with ``members_in_flight`` local members of up to ``particles`` each."""
    member = cells * MEMBER_BYTES_PER_CELL + particles * SIMULATOR_PARTICLE_BYTES
    return BASE_BYTES + cells * ENSEMBLE_BYTES_PER_CELL + members_in_flight * member
