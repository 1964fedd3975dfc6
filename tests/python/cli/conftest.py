"""Small maps and an in-process runner for the ``pelagrin`` command."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pelagrin
import pytest

from pelagrin_cli.cli import main
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.io.map_file import write_map

BAY_BOX = BoundingBox(47.0, 47.16, -3.0, -2.76)  # the bay: 24 x 16 cells of 0.01 degree


@pytest.fixture(scope="session")
def bay_grid() -> np.ndarray:
    """24 x 16 cells: open sea to the south, a coast to the north, an island."""
    grid = np.ones((24, 16), dtype=np.int32)
    grid[:, 12:] = 0  # northern coast
    grid[3:7, 10:12] = 0  # a headland
    grid[14:17, 4:7] = 0  # an island
    grid.flags.writeable = False
    return grid


@pytest.fixture
def bay_map(tmp_path: Path, bay_grid: np.ndarray) -> Path:
    path = tmp_path / "bay.csv"
    write_map(path, bay_grid)
    return path


@pytest.fixture(scope="session")
def georeferenced_bay(tmp_path_factory, bay_grid: np.ndarray) -> Path:
    """The bay on the latitude-longitude box BAY_BOX."""
    path = tmp_path_factory.mktemp("maps") / "bay.csv"
    write_map(path, bay_grid, Georeference(BAY_BOX, *bay_grid.shape))
    return path


@dataclass
class Outcome:
    code: int
    out: str
    err: str


@pytest.fixture
def pelagrin_cmd(capsys: pytest.CaptureFixture[str]):
    """Runs ``pelagrin ARGS`` in this process and returns its exit code and output."""

    def call(*args: object) -> Outcome:
        try:
            code = main([str(a) for a in args])
        except SystemExit as exit_:  # argparse exits for usage errors and --help
            code = exit_.code if isinstance(exit_.code, int) else 1
        captured = capsys.readouterr()
        return Outcome(code, captured.out, captured.err)

    return call


def simulators_from_file_and_matrix(path: Path, grid: np.ndarray, seed: int = 5, steps: int = 4):
    """Two simulators, one loading ``path`` itself and one given ``grid``, after the same steps."""
    from_file = pelagrin.pelagrin(str(path), _random_seed=seed)
    from_matrix = pelagrin.pelagrin(grid, _random_seed=seed)
    for sim in (from_file, from_matrix):
        sim.reset(_seed=seed)
        for _ in range(steps):
            sim.step()
    return from_file, from_matrix


@pytest.fixture
def file_and_matrix_runs():
    return simulators_from_file_and_matrix
