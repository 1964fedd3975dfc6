"""A forcing that covers part of the map: refused, still water beyond it, or a fallback forcing there."""

from __future__ import annotations

import json

import numpy as np
import pytest
from curvilinear_files import write_roms
from forcing_files import HOUR, SEA_BOX, SEA_COLS, SEA_ROWS, START_S, linear_field, write_forcing

from pelagrin_cli.cli import main
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS
from pelagrin_spill.maps.georef import BoundingBox, Georeference

WEST_LON = np.arange(-23.5, -21.49, 0.5)  # covers the 6 western columns of the 12 (centres -22.875 .. -21.625)
RUN = (START_S, START_S + 2 * HOUR)
SEA = Georeference(BoundingBox(*SEA_BOX), SEA_COLS, SEA_ROWS)


def _fallback_east(lat, lon, hours):
    return 0.7 + 0 * lat


def _expected(cells, outside_east):
    lat, lon = np.meshgrid(cells.lat, cells.lon, indexing="ij")
    inside = lon < -21.5
    return np.where(inside, linear_field(lat, lon, 1.0), outside_east), np.where(inside, -linear_field(lat, lon, 1.0), -outside_east)


def test_a_partial_forcing_is_refused_by_default_with_the_choice_named(tmp_path, cells):
    files = open_forcing([write_forcing(tmp_path / "west.nc", lon=WEST_LON)], CURRENTS)
    with pytest.raises(ForcingError, match="are not inside the currents grid .* of west.nc; outside_coverage runs the part"):
        files.on_cells(cells, *RUN)


@pytest.mark.parametrize("choice, outside_east", [("still", 0.0), ("fallback", 0.7)])
def test_cells_beyond_the_coverage_get_still_water_or_the_fallback(tmp_path, cells, choice, outside_east):
    files = open_forcing([write_forcing(tmp_path / "west.nc", lon=WEST_LON)], CURRENTS)
    fallback = None
    if choice == "fallback":
        wide = write_forcing(tmp_path / "wide.nc", east=_fallback_east, north=lambda *a: -_fallback_east(*a))
        fallback = open_forcing([wide], CURRENTS)
    forcing = files.on_cells(cells, *RUN, outside=choice, fallback=fallback)
    east, north = forcing.at(START_S + HOUR)
    want_east, want_north = _expected(cells, outside_east)
    np.testing.assert_allclose(east, want_east, atol=1e-12)
    np.testing.assert_allclose(north, want_north, atol=1e-12)
    assert forcing.outside.sum() == 6 * cells.lat.size


def test_beyond_a_curvilinear_grid_the_water_is_still(tmp_path, cells):
    # A grid turned by 30 degrees, 1.5 degrees across, around the map's middle: the corners lie beyond it.
    path = write_roms(tmp_path / "small.nc", 30.0, lambda la, lo, h: 0.3 + 0 * la, lambda la, lo, h: 0 * la, half=3)
    east, north = open_forcing([path], CURRENTS).on_cells(cells, *RUN, outside="still").at(START_S + HOUR)
    inside = east != 0.0
    assert 0 < inside.sum() < east.size and inside[cells.lat.size // 2, cells.lon.size // 2]
    np.testing.assert_allclose(east[inside], 0.3, atol=1e-12)
    np.testing.assert_allclose(north[inside], 0.0, atol=1e-12)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(outside="anywhere"), "outside_coverage 'anywhere': give one of refuse, still, fallback"),
        (dict(outside="fallback"), 'outside_coverage = "fallback" and fallback_currents go together'),
    ],
    ids=["unknown-choice", "fallback-without-files"],
)
def test_coverage_choices_that_cannot_work_are_refused(tmp_path, cells, kwargs, message):
    files = open_forcing([write_forcing(tmp_path / "west.nc", lon=WEST_LON)], CURRENTS)
    with pytest.raises(ForcingError, match=message):
        files.on_cells(cells, *RUN, **kwargs)


def test_the_summary_says_half_the_particles_time_was_beyond_the_coverage(capsys, tmp_path, sea_map):
    # 1.5 cells a step east and no diffusion: the 401 particles released at the start at the spill point,
    # x = 11.5, are at x = 11.5 + 1.5 k after step k: inside currents that cover columns 0 .. 19 (centres to
    # 0.39 E) after steps 1 to 5, beyond them (where the fallback gives the same current) after steps 6 to 12:
    # 7 of the 12 steps, 58.3 %.
    speed = 1.5 * SEA.cell_width_m / 1800.0
    east = lambda la, lo, h: speed + 0 * la  # noqa: E731
    common = dict(lat=np.arange(43.9, 44.41, 0.1), east=east, north=lambda la, lo, h: 0 * la, hours=np.arange(0.0, 7.0))
    west = write_forcing(tmp_path / "west.nc", lon=np.arange(-0.1, 0.41, 0.1), **common)
    wide = write_forcing(tmp_path / "wide.nc", lon=np.arange(-0.1, 0.91, 0.1), **common)
    out = tmp_path / "out"
    code = main([str(a) for a in (
        "run", "--map", sea_map, "--spill", "44.15", "0.23", "--currents", west, "--fallback-currents", wide,
        "--diffusivity", "0", "--time-step", "30min", "--rate", "3600000", "--fuel", "400", "--cap", "100000",
        "--out", out,
    )])  # fmt: skip
    printed = capsys.readouterr()
    assert code == 0, printed.err
    assert "outside forcing:     58.3% of the particles' time was beyond the files' coverage (the fallback forcing" in printed.out
    with np.load(out / "run.npz") as npz:
        assert json.loads(str(npz["parameters"]))["forcing_outside_coverage"] == "fallback"
        # The fallback carried the oil on at the same speed.
        assert np.flatnonzero(npz["density"][-1].sum(axis=1)).tolist() == [29]
