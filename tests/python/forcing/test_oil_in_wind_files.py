"""A named oil weathers under the wind of the wind files, read at each particle's cell."""

from __future__ import annotations

import numpy as np
import pytest
import xarray as xr
from forcing_files import FORCING_GRID, write_forcing

from pelagrin_cli.cli import main
from pelagrin_spill.oil.table import COLUMNS

SPILL = ["--spill", "44.05", "0.2"]  # cell (10, 5) of the sea map
# A hand-made crude that takes up water from the start (no onset), up to 62 %.
OIL_ROW = "crude,Test crude,light crude,835,assay,10,assay,ln,2.5,0.045,lab,0.62,lab"


@pytest.mark.parametrize("wind", [0.0, 3.0, 12.0])
def test_the_oil_takes_up_water_at_the_rate_the_files_wind_gives(capsys, tmp_path, sea_map, wind):
    oil_file = tmp_path / "oil.csv"
    oil_file.write_text(f"{','.join(COLUMNS)}\n{OIL_ROW}\n")
    winds = write_forcing(
        tmp_path / "winds.nc", names=("u10", "v10"), **FORCING_GRID,
        east=lambda lat, lon, hours: np.full(lat.shape, wind), north=lambda lat, lon, hours: np.zeros(lat.shape),
    )  # fmt: skip
    code = main([
        "run", "--map", str(sea_map), *SPILL, "--winds", str(winds), "--oil-file", str(oil_file), "--volume", "10",
        "--fuel", "0", "--time-step", "1h", "--duration", "3h", "--quiet", "--out", str(tmp_path / "out"),
    ])  # fmt: skip
    assert code == 0, capsys.readouterr().err
    with xr.open_dataset(tmp_path / "out" / "run.nc") as ds:
        water = ds.oil_water_fraction.values
        dispersed = ds.oil_dispersed.values
    # Mackay et al. (1980) integrated over constant wind: Y = Y_max (1 - exp(-K_A (1 + U)^2 t / Y_max)),
    # K_A = 2e-6 1/s, Y_max 0.62; below Beaufort force 3 (3.4 m/s) no crest breaks and no water is taken up.
    hours = np.arange(1, 4) * 3600.0
    expected = 0.62 * -np.expm1(-2e-6 * (1.0 + wind) ** 2 * hours / 0.62) if wind >= 3.4 else np.zeros(3)
    np.testing.assert_allclose(water, expected, rtol=1e-12, atol=1e-15)
    # Waves break only above 5 m/s.
    assert (dispersed[-1] > 0) == (wind > 5.0)
