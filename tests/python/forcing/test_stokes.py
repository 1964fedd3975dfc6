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


def test_the_fully_developed_seas_stokes_drift_is_the_spectrums_integral_and_the_fields_rule_of_thumb():
    # The deep-water surface Stokes drift of waves going downwind is (2 / g) * integral of w^3 S(w) dw;
    # integrated here from the Pierson-Moskowitz spectrum's published form and constants, wind 10 m/s at 10 m
    # (10.26 m/s at the spectrum's 19.5 m).
    from scipy.integrate import quad

    from pelagrin_spill.forcing.wind_stokes import STOKES_PER_WIND

    g, wind_19_5 = 9.81, 10.26
    w0 = g / wind_19_5

    def spectrum(w):
        return 8.1e-3 * g**2 * w**-5 * np.exp(-0.74 * (w0 / w) ** 4)

    integral, _ = quad(lambda w: w**3 * spectrum(w), 0.0, np.inf)  # the w^-2 tail is slow: to infinity
    np.testing.assert_allclose(10.0 * STOKES_PER_WIND, 2.0 / g * integral, rtol=1e-6)
    # Surface drift "typically 1.5 % of the wind speed" is the rule the peers' drift models document.
    assert 0.015 <= STOKES_PER_WIND <= 0.0165


@pytest.mark.parametrize("wind", ["uniform", "file"])
def test_stokes_drift_from_the_wind_moves_the_oil_downwind_by_its_share_on_top_of_the_windage(
    capsys, tmp_path, sea_map, wind
):
    # 10 m/s from the south-west (blowing to the north-east), windage 2 %, no current, no diffusion: the oil
    # moves at (0.02 + 0.01624) * 10 m/s along the wind, whether the wind is uniform or read from a file.
    from pelagrin_spill.forcing.wind_stokes import STOKES_PER_WIND

    east = north = 10.0 / np.sqrt(2.0)
    if wind == "uniform":
        given = ["--wind-speed", "10", "--wind-from", "225", "--start", "2020-03-01T00:00", "--duration", "6h"]
    else:
        path = write_forcing(
            tmp_path / "winds.nc", names=("u10", "v10"), east=lambda la, lo, h: east + 0 * la,
            north=lambda la, lo, h: north + 0 * la, hours=np.arange(0.0, 7.0), **FORCING_GRID,
        )  # fmt: skip
        given = ["--winds", path, "--duration", "6h"]
    moved = first_release_drift(capsys, sea_map, tmp_path / "out", "--windage", "0.02", "--stokes-from-wind", *given)
    without = first_release_drift(capsys, sea_map, tmp_path / "without", "--windage", "0.02", *given)
    exact = np.array([[east], [north]]) * (0.02 + STOKES_PER_WIND) * DRIFT_HOURS * HOUR
    np.testing.assert_allclose(moved, exact + 0 * moved, rtol=1e-9)
    np.testing.assert_allclose(without, exact * 0.02 / (0.02 + STOKES_PER_WIND) + 0 * moved, rtol=1e-9)
