"""The example currents on a ROMS grid and on a mesh: the same currents as the regular example, on the default map."""

from __future__ import annotations

import numpy as np
import pytest

from pelagrin_spill.forcing.cells import cell_centres
from pelagrin_spill.forcing.example import START, current_field, write_example_forcing
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS
from pelagrin_spill.forcing.model_grid_example import write_model_grid_examples
from pelagrin_spill.io.map_file import SEA, default_map_path
from pelagrin_spill.maps.spill_map import load_map

START_S = float(START.astype(np.int64))


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    folder = tmp_path_factory.mktemp("model-grids")
    regular, _ = write_example_forcing(folder)
    roms, mesh = write_model_grid_examples(folder)
    return {"regular": regular, "roms": roms, "mesh": mesh}


def _rms_error(path, cells, sea, hour):
    """Root mean square over the sea of the difference from the example's own formula, m/s."""
    east, north = open_forcing([path], CURRENTS).on_cells(cells, START_S, START_S + 24 * 3600.0).at(
        START_S + hour * 3600.0
    )
    want_east, want_north = current_field(hour, cells.lat, cells.lon)
    return float(np.sqrt(np.mean(np.hypot(east - want_east, north - want_north)[sea] ** 2)))


@pytest.mark.parametrize("layout", ["roms", "mesh"])
def test_a_model_grid_layout_is_as_close_to_the_example_currents_as_the_regular_file(written, layout):
    # The error is mostly the coast's: land is missing in the files, so still water, and cells next to it
    # take part of that. Measured at 7.5 h: regular 0.0083 m/s, ROMS 0.0074, mesh 0.0092 (its triangles
    # on a jittered lattice of the same step fit the eddy a little less well than bilinear squares).
    loaded = load_map(default_map_path())
    cells = cell_centres(loaded.georeference)
    sea = loaded.grid.T == SEA  # (rows, cols), as the cells
    regular = _rms_error(written["regular"], cells, sea, 7.5)
    assert regular < 0.01
    assert _rms_error(written[layout], cells, sea, 7.5) < 1.15 * regular
