"""Units and variable names the user gives for files that lack them or get them wrong, and what a miss says."""

from __future__ import annotations

import numpy as np
import pytest
from forcing_files import FORCING_GRID, HOUR, START_S, linear_field, write_forcing

from pelagrin_cli.cli import main
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS, WINDS

KNOT = 1852.0 / 3600.0


def _times(scale):
    return dict(east=lambda *a: scale * linear_field(*a), north=lambda *a: -scale * linear_field(*a))


@pytest.mark.parametrize(
    "declared, given, scale",
    [("", "cm s-1", 100.0), ("m s-1", "cm/s", 100.0), ("cm s-1", "m s-1", 1.0), ("", "knots", 1.0 / KNOT)],
    ids=["none-given-cm", "wrong-declared-m", "wrong-declared-cm", "none-given-knots"],
)
def test_given_units_stand_for_the_files_own(tmp_path, cells, declared, given, scale):
    path = write_forcing(tmp_path / "c.nc", units=declared, **_times(scale))
    files = open_forcing([path], CURRENTS, units=given)
    east, north = files.on_cells(cells, START_S, START_S + 2 * HOUR).at(START_S + HOUR)
    lat, lon = np.meshgrid(cells.lat, cells.lon, indexing="ij")
    np.testing.assert_allclose(east, linear_field(lat, lon, 1.0), rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(north, -linear_field(lat, lon, 1.0), rtol=1e-12, atol=1e-14)
    assert files.units_note() == f"currents read in {given}, as given"


def test_a_missing_pair_is_reported_with_the_files_variables_and_the_field_that_names_them(tmp_path):
    path = write_forcing(
        tmp_path / "odd.nc", names=("ssu", "ssv"), standard_names=("sea_water_speed", None)
    )
    with pytest.raises(ForcingError) as refused:
        open_forcing([path], WINDS)
    assert str(refused.value).endswith(
        "(looked for eastward_wind/northward_wind, u10/v10); its variables: ssu (sea_water_speed), ssv; "
        "name the two with wind_variables"
    )


def test_unknown_given_units_are_refused_before_the_files_are_read(tmp_path):
    with pytest.raises(ForcingError, match="^current_units 'furlongs': not a speed this reader knows"):
        open_forcing([tmp_path / "never-read.nc"], CURRENTS, units="furlongs")


def test_the_command_takes_units_and_says_its_own_options_in_messages(capsys, tmp_path, sea_map):
    path = write_forcing(
        tmp_path / "cms.nc", units="", hours=np.arange(0.0, 7.0), east=lambda la, lo, h: 20.0 + 0 * la,
        north=lambda la, lo, h: 0 * la, **FORCING_GRID,
    )  # fmt: skip
    common = ["run", "--map", sea_map, "--spill", "44.05", "0.2", "--quiet", "--time-step", "30min", "--fuel", "60"]
    assert main([str(a) for a in [*common, "--currents", path, "--current-units", "cm s-1", "--out", tmp_path / "a"]]) == 0
    assert "currents read in cm s-1, as given" in capsys.readouterr().out
    assert main([str(a) for a in [*common, "--currents", path, "--current-variables", "uo", "v", "--out", tmp_path / "b"]]) == 1
    assert "has no variable 'v' (--current-variables); its variables: uo, vo\n" in capsys.readouterr().err
    assert main([str(a) for a in [*common, "--current-units", "cm s-1", "--out", tmp_path / "c"]]) == 2
    assert "--current-units gives the units of currents files: give those too" in capsys.readouterr().err
