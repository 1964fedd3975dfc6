"""Small maps for the environment tests (the tests import gymnasium themselves, to skip without it)."""

from __future__ import annotations

import numpy as np
import pytest


@pytest.fixture(scope="session")
def cove_grid() -> np.ndarray:
    """16 x 12 cells: sea with a coast along the north and an island; sea reaches the other edges."""
    grid = np.ones((16, 12), dtype=np.int32)
    grid[:, 10:] = 0  # northern coast
    grid[9:12, 3:5] = 0  # an island
    grid[2, 9] = 2  # land of another value, which only the module's reading keeps
    grid.flags.writeable = False
    return grid


@pytest.fixture
def open_sea():
    """``open_sea(width, height)``: an int32 map that is sea everywhere."""
    return lambda width=12, height=8: np.ones((width, height), dtype=np.int32)
