"""The shipped example forcing: small, CF-conformant, the same every time, and read without options."""

from __future__ import annotations

import numpy as np
import pytest
import xarray as xr

from pelagrin_spill.forcing.cells import CellCentres, cell_centres
from pelagrin_spill.forcing.example import DEFAULT_BOX, HOURS, shipped_example_forcing, write_example_forcing
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS, WINDS
from pelagrin_spill.io.map_file import cell_units_map_path, default_map_path
from pelagrin_spill.maps.spill_map import load_map


@pytest.fixture(scope="module")
def example(tmp_path_factory):
    return write_example_forcing(tmp_path_factory.mktemp("forcing"))


def test_the_example_files_are_small_and_carry_cf_attributes(example):
    for path in example:
        assert path.stat().st_size < 3_000_000
        with xr.open_dataset(path) as dataset:
            assert dataset.attrs["Conventions"] == "CF-1.8"
            for name in list(dataset.data_vars) + list(dataset.coords):
                attrs = dataset[name].attrs
                assert {"standard_name", "long_name"} <= set(attrs), name
                assert "units" in attrs or name in dataset.dims and "time" in name, name
            assert dataset.sizes[next(d for d in dataset.dims if "time" in d)] == HOURS + 1


def test_the_example_is_written_the_same_every_time(example, tmp_path):
    again = write_example_forcing(tmp_path)
    for first, second in zip(example, again):
        with xr.open_dataset(first) as a, xr.open_dataset(second) as b:
            xr.testing.assert_identical(a, b)


def test_the_package_ships_the_example_as_written_here(example):
    for written, shipped in zip(example, shipped_example_forcing()):
        assert shipped.name == written.name
        with xr.open_dataset(written) as a, xr.open_dataset(shipped) as b:
            xr.testing.assert_identical(a, b)


@pytest.mark.parametrize("installed", ["square-cells", "cell-units"])
def test_the_example_drives_the_installed_maps_for_three_days(example, installed):
    if installed == "square-cells":
        loaded = load_map(default_map_path())
        grid, cells = loaded.grid, cell_centres(loaded.georeference)
    else:
        grid = load_map(cell_units_map_path()).grid
        cells = CellCentres.of_box(*DEFAULT_BOX, *grid.shape, 2800.0, 2800.0)
    currents, winds = open_forcing([example[0]], CURRENTS), open_forcing([example[1]], WINDS)
    assert currents.span == winds.span and currents.span[1] - currents.span[0] == HOURS * 3600.0
    # Speeds in m/s of a realistic size: an eddy of about half a metre per second, a moderate breeze.
    for files, fastest in ((currents, (0.4, 1.0)), (winds, (2.0, 12.0))):
        east, north = files.on_cells(cells, *files.span).at(files.span[0] + 5400.0)
        speed = np.hypot(east, north)
        assert east.shape == grid.T.shape and np.isfinite(speed).all()
        assert fastest[0] < speed.max() < fastest[1]
    # The ocean model's land shows as calm water on the map's land cells.
    land = (grid == 0).T
    east, north = currents.on_cells(cells, *currents.span).at(currents.span[0])
    assert np.median(np.hypot(east, north)[land]) < np.median(np.hypot(east, north)[~land])
