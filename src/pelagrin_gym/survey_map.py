"""The map an environment runs on, read once and rebuilt into a simulator per episode.

A map is given as a file path, an int32 matrix ``grid[x, y]`` or None for the
map installed with the package. A file is read by the simulator itself, every
episode, so whatever the module accepts (including trailing comment lines it
skips) is what the environment runs on, cell values other than 0 and 1
included. The environment also needs to know which cells are sea; the module
does not expose its grid, so that is asked of it once: a probe simulator with
a cap of 1 is reset with one particle in every cell, and its plain readout is
then 1.0 exactly on the visitable cells and 0.0 elsewhere.
"""

from __future__ import annotations

import math
import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pelagrin

INT32_MAX = 2**31 - 1


@dataclass(frozen=True)
class SurveyMap:
    """A map ready to build simulators on: the module's own input plus its sea mask."""

    source: str | np.ndarray  # what the simulator's constructor takes
    sea: np.ndarray  # bool (W, H), True on visitable cells
    name: str

    @property
    def shape(self) -> tuple[int, int]:
        return self.sea.shape

    def simulator(self, **parameters) -> pelagrin.pelagrin:
        return pelagrin.pelagrin(self.source, **parameters)


def load_map(map_input: str | os.PathLike | np.ndarray | None) -> SurveyMap:
    """Resolve the ``map`` argument of an environment; refuses a map without sea."""
    if map_input is None:
        from pelagrin_spill.io.map_file import cell_units_map_path

        map_input = cell_units_map_path()
    if isinstance(map_input, (str, os.PathLike)):
        path = Path(map_input)
        if not path.is_file():
            raise FileNotFoundError(f"map file {path} does not exist or is not a file")
        # The module takes the path as text; "/" separates its parts there.
        source: str | np.ndarray = path.as_posix()
        name = path.name
    else:
        matrix = np.asarray(map_input)
        if matrix.ndim != 2 or not np.issubdtype(matrix.dtype, np.integer):
            raise ValueError(f"a map matrix must be a 2-D integer array, got {matrix.dtype} of shape {matrix.shape}")
        if matrix.size and (matrix.min() < -INT32_MAX - 1 or matrix.max() > INT32_MAX):
            raise ValueError("a map matrix must hold values in the int32 range")
        source = np.array(matrix, dtype=np.int32, order="F")  # our own copy: the caller may change theirs
        source.flags.writeable = False
        name = "matrix"
    sea = _sea_mask(source)
    if not sea.any():
        raise ValueError(f"map {name} has no sea cell (no value 1); nothing can drift on it")
    return SurveyMap(source=source, sea=sea, name=name)


def _sea_mask(source: str | np.ndarray) -> np.ndarray:
    probe = pelagrin.pelagrin(source, _number_of_sources=0, _max_contamination_value=1, _random_seed=0)
    rows, cols = probe.x.shape
    xs, ys = np.meshgrid(np.arange(cols, dtype=np.float64), np.arange(rows, dtype=np.float64), indexing="ij")
    every_cell = np.stack([xs.ravel(), ys.ravel()])
    if every_cell.size == 0:
        return np.zeros((cols, rows), dtype=bool)
    # Given wind and currents: the probe draws nothing it does not need.
    probe.reset(
        _contamination_position=every_cell,
        _wind_speed=np.zeros(2),
        _v=np.zeros((rows, cols)),
        _u=np.zeros((rows, cols)),
    )
    sea = probe.get_normalized_density(False) == 1.0
    sea.flags.writeable = False
    return sea


def source_candidates(sea: np.ndarray, gamma: float) -> np.ndarray:
    """(n, 2) sea cells where drawn sources go: far enough from the map's edges
    that no spawn can fall outside the map.

    A spawn lands within 2|gamma| of its source on each axis; one that falls
    outside costs the simulator no fuel and prints a diagnostic line, which
    would both flood the terminal of a training run and leave the fuel the
    environment counts out of step with the simulator's. Where no sea cell
    keeps that margin (a tiny map), every sea cell is a candidate.
    """
    margin = int(math.floor(2 * abs(gamma))) + 1
    width, height = sea.shape
    inner = np.zeros_like(sea)
    inner[margin : width - margin, margin : height - margin] = True
    cells = np.argwhere(sea & inner)
    if len(cells) == 0:
        cells = np.argwhere(sea)
    return cells.astype(np.int64)
