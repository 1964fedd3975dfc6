"""What an ensemble will store and hold, checked before it starts: its seeds, its file, its memory.

Light on purpose (no drawing or NetCDF imports), so that the command can
refuse an ensemble that would not fit before it prints its header.
"""

from __future__ import annotations

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.runs.executors import IN_FLIGHT_PER_THREAD
from pelagrin_spill.runs import memory
from pelagrin_spill.runs.size import RunSize
from pelagrin_spill.runs.stored_steps import output_size_problem, refuse_sizes
from pelagrin_spill.model.largest_values import INT32_MAX, MEMORY_LIMIT
from pelagrin_spill.model.simulation import Scenario

PROBABILITY_PNG = "probability.png"
ENSEMBLE_NPZ = "ensemble.npz"
ENSEMBLE_NC = "ensemble.nc"
DEFAULT_RUNS = 32  # members, when the caller does not say


# With a named oil: each run's budget (six float64 masses), and a probability and a count per appearance code.
OIL_BYTES_PER_RUN = 6 * 8
OIL_BYTES_PER_CELL = 5 * (8 + 4)


def member_seeds(base_seed: int, runs: int) -> range:
    if base_seed + runs - 1 > INT32_MAX:
        raise PelagrinError.about("{seed} {base_seed} with {runs} {count} goes past the largest seed {most}",
                                  base_seed=base_seed, count=runs, most=INT32_MAX)
    return range(base_seed, base_seed + runs)


def _stored_bytes(cells: int, runs: int, sources: int, oil: bool) -> int:
    per_run = 2 * sources * np.dtype(np.int32).itemsize + np.dtype(np.int64).itemsize  # source points, seed
    per_cell = 8 + 4 + 4  # probability, hits, map
    if oil:
        per_run += OIL_BYTES_PER_RUN
        per_cell += OIL_BYTES_PER_CELL
    return runs * per_run + cells * per_cell


def check_ensemble_fits(scenario: Scenario | RunSize, runs: int, workers: int | None, allowed: bool) -> None:
    """Refuses in one line an ensemble whose seeds, file or memory at its peak would not fit, unless ``allowed``.

    ``workers`` None: the members run on a Dask cluster, whose memory is its own.
    """
    size = scenario if isinstance(scenario, RunSize) else RunSize.of(scenario)
    member_seeds(size.seed, runs)
    sources = size.number_of_sources
    stored = output_size_problem(
        ENSEMBLE_NPZ,
        _stored_bytes(size.cells, runs, sources, size.oil),
        f"the {sources} source cells and the seed of each of {runs} runs",
        hint="use fewer {runs}, or ",
    )
    in_flight = 0 if workers is None else min(runs, IN_FLIGHT_PER_THREAD * workers)
    particles = sources + size.source_fuel
    cols, rows = size.grid_shape
    held = output_size_problem(
        "the ensemble",
        memory.ensemble_peak_bytes(cols * rows, in_flight, particles) + memory.projected_bytes(size),
        f"an estimate for {cols} x {rows} cells and {in_flight} members of up to {particles} particles at once",
        hint="use fewer {workers}, a smaller map, or ",
        purpose="at its peak",
        anyway="run it anyway",
        limit=MEMORY_LIMIT,
    )
    refuse_sizes([stored, held], allowed)
