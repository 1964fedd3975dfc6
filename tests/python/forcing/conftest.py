"""The map cells the forcing tests read their files onto, and the map the commands run on."""

from __future__ import annotations

import numpy as np
import pytest
from forcing_files import BOX, CELL_M, COLS, ROWS, SEA_BOX, SEA_COLS, SEA_ROWS

from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.io.map_file import write_map


@pytest.fixture
def cells() -> CellCentres:
    """12 x 8 cells over 10..12 N, 23..20 W."""
    return CellCentres.of_box(*BOX, COLS, ROWS, CELL_M, CELL_M)


@pytest.fixture
def sea_map(tmp_path):
    """A map file of open sea over SEA_BOX."""
    path = tmp_path / "sea.csv"
    write_map(path, np.ones((SEA_COLS, SEA_ROWS), dtype=np.int32), Georeference(BoundingBox(*SEA_BOX), SEA_COLS, SEA_ROWS))
    return path
