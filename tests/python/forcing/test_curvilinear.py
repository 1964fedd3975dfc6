"""Currents on curvilinear model grids: staggered points, the grid's angle, and the turn to east and north.

A grid that is a regular grid turned by an angle, carrying a field linear in latitude and longitude, must give
the very cell velocities the equivalent regular latitude-longitude file gives: linear interpolation on the
grid's triangles and bilinear interpolation on the regular grid both reproduce a linear field, so the two agree
to rounding (1e-12 m/s) whatever the angle. Turning or staggering mistakes show as errors of the field's size.
"""

from __future__ import annotations

import numpy as np
import pytest
from curvilinear_files import write_roms, write_same_points
from drift_runs import DRIFT_HOURS, first_release_drift
from forcing_files import HOUR, START_S, write_forcing

from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS

ANGLES = [0.0, 30.0, 90.0, -135.0]
ROUNDING = 1e-12  # m/s


def _uniform(lat, lon, hours):
    return 0.3 + 0 * lat


def _uniform_north(lat, lon, hours):
    return -0.2 + 0 * lat


def _spin_east(lat, lon, hours):
    """A solid-body turn about (11 N, 21.5 W) of 0.2 m/s per degree, growing by 10 % an hour: linear."""
    return -0.2 * (lat - 11.0) * (1 + 0.1 * hours)


def _spin_north(lat, lon, hours):
    return 0.2 * (lon + 21.5) * np.cos(np.radians(11.0)) * (1 + 0.1 * hours)


FIELDS = {"uniform": (_uniform, _uniform_north), "solid-body": (_spin_east, _spin_north)}


def _cell_values(path, cells, hours=(1.0, 2.5)):
    forcing = open_forcing([path], CURRENTS).on_cells(cells, START_S, START_S + 6 * HOUR)
    return [forcing.at(START_S + h * HOUR) for h in hours]


@pytest.mark.parametrize("field", FIELDS.values(), ids=FIELDS.keys())
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize(
    "layout",
    [write_roms, lambda *a: write_roms(*a, coordinates=True), write_same_points],
    ids=["roms-staggered", "roms-with-coordinates", "nemo-like-same-points"],
)
def test_a_turned_grid_gives_the_cell_velocities_of_the_equivalent_regular_file(tmp_path, cells, layout, angle, field):
    regular = write_forcing(tmp_path / "regular.nc", east=field[0], north=field[1])
    turned = layout(tmp_path / "turned.nc", angle, *field)
    if layout is write_same_points and angle not in (0.0, 90.0):
        # Without an angle in the file the turn is the direction of the grid's columns on the ground, which
        # the stretched grid of this test bends by up to 0.1 degree from ``angle`` over the map (0.08 measured).
        tolerance = 0.36 * np.radians(0.1)
    else:
        tolerance = ROUNDING
    for (east, north), (want_east, want_north) in zip(_cell_values(turned, cells), _cell_values(regular, cells)):
        np.testing.assert_allclose(east, want_east, rtol=0, atol=tolerance)
        np.testing.assert_allclose(north, want_north, rtol=0, atol=tolerance)


def test_eastward_components_on_a_curvilinear_grid_are_not_turned(tmp_path, cells):
    path = write_same_points(tmp_path / "east-north.nc", 30.0, _spin_east, _spin_north, along_axes=False)
    regular = write_forcing(tmp_path / "regular.nc", east=_spin_east, north=_spin_north)
    for got, want in zip(_cell_values(path, cells), _cell_values(regular, cells)):
        np.testing.assert_allclose(got, want, rtol=0, atol=ROUNDING)


def test_at_a_grid_angle_of_90_degrees_a_current_along_the_first_axis_is_northward(tmp_path, cells):
    # 0.3 m/s along the grid's first axis and nothing along its second: the field of a north-going current.
    path = write_roms(tmp_path / "north.nc", 90.0, lambda la, lo, h: 0 * la, lambda la, lo, h: 0.3 + 0 * la)
    for east, north in _cell_values(path, cells):
        np.testing.assert_allclose(east, 0.0, atol=ROUNDING)
        np.testing.assert_allclose(north, 0.3, atol=ROUNDING)


def test_a_map_beyond_the_curvilinear_grid_is_refused(tmp_path, cells):
    path = write_roms(tmp_path / "small.nc", 30.0, _uniform, _uniform_north, half=2)
    with pytest.raises(ForcingError, match="the map's cell centres .* are not inside the currents grid"):
        open_forcing([path], CURRENTS).on_cells(cells, START_S, START_S + HOUR)


def test_the_command_drifts_oil_north_on_a_roms_grid_turned_by_90_degrees(capsys, tmp_path, sea_map):
    # 0.5 m/s along the grid's first axis, which points north.
    path = write_roms(
        tmp_path / "roms.nc", 90.0, lambda la, lo, h: 0 * la, lambda la, lo, h: 0.5 + 0 * la,
        centre=(44.15, 0.4), step=0.05,
    )  # fmt: skip
    moved = first_release_drift(capsys, sea_map, tmp_path / "out", "--currents", path).mean(axis=1)
    np.testing.assert_allclose(moved, [0.0, 0.5 * DRIFT_HOURS * HOUR], atol=0.005 * 0.5 * DRIFT_HOURS * HOUR)
