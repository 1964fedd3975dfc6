"""The waves' Stokes drift from wave model files, added to the drift as it is."""

from __future__ import annotations

import numpy as np
import pytest
from drift_runs import DRIFT_HOURS, first_release_drift
from forcing_files import FORCING_GRID, HOUR, START_S, write_forcing

from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import STOKES
CF_NAMES = ("sea_surface_wave_stokes_drift_eastward_velocity", "sea_surface_wave_stokes_drift_northward_velocity")


@pytest.mark.parametrize(
    "layout",
    [dict(names=("us", "vs"), standard_names=CF_NAMES), dict(names=("VSDX", "VSDY")), dict(names=("ust", "vst"))],
    ids=["cf-standard-names", "VSDX-VSDY", "ust-vst"],
)
def test_wave_files_are_read_by_their_standard_names_or_product_names(tmp_path, cells, layout):
    path = write_forcing(tmp_path / "waves.nc", east=lambda la, lo, h: 0.08 + 0 * la, north=lambda la, lo, h: -0.03 + 0 * la, **layout)
    east, north = open_forcing([path], STOKES).on_cells(cells, START_S, START_S + HOUR).at(START_S)
    np.testing.assert_array_equal(east, 0.08)
    np.testing.assert_array_equal(north, -0.03)


def test_a_uniform_stokes_drift_moves_the_oil_by_exactly_its_velocity_times_the_time(capsys, tmp_path, sea_map):
    # No wind, no current, no diffusion: 0.1 m/s east and 0.05 m/s north of Stokes drift alone for 5.5 h
    # (the particles emitted in the first step move from the second step on).
    path = write_forcing(
        tmp_path / "waves.nc", names=("VSDX", "VSDY"), east=lambda la, lo, h: 0.1 + 0 * la,
        north=lambda la, lo, h: 0.05 + 0 * la, hours=np.arange(0.0, 7.0), **FORCING_GRID,
    )  # fmt: skip
    moved = first_release_drift(capsys, sea_map, tmp_path / "out", "--stokes", path)
    np.testing.assert_allclose(moved, np.array([[0.1], [0.05]]) * DRIFT_HOURS * HOUR + 0 * moved, rtol=1e-9)
