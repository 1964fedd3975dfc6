"""Forcing that cannot drive a run is refused with one line that says why (and both spans)."""

from __future__ import annotations

import numpy as np
import pytest
import xarray as xr
from curvilinear_files import write_roms
from forcing_files import HOUR, LAT, LON, START_S, write_forcing
from mesh_files import write_fvcom, write_schism

from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS, WINDS

RUN = (START_S + HOUR, START_S + 5 * HOUR)


def _all_nan(lat, lon, hours):
    return np.full(np.broadcast(lat, lon, hours).shape, np.nan)


def _nan_at_hour_3(lat, lon, hours):
    return np.where(hours == 3.0, np.nan, 0.2)


def _undeclared_fill(lat, lon, hours):
    return np.where(lat > 11.0, -9999.0, 0.2)


def _not_netcdf(tmp_path):
    path = tmp_path / "notes.nc"
    path.write_text("these are not the currents you are looking for\n")
    return [path]


def _without_time(tmp_path):
    path = tmp_path / "static.nc"
    xr.Dataset(
        {
            "uo": (("lat", "lon"), np.zeros((LAT.size, LON.size))),
            "vo": (("lat", "lon"), np.zeros((LAT.size, LON.size))),
        },
        coords={"lat": ("lat", LAT, {"units": "degrees_north"}), "lon": ("lon", LON, {"units": "degrees_east"})},
    ).to_netcdf(path)
    return [path]


def _curvilinear_on_other_points(tmp_path):
    """Velocities on (y, x), the only 2-D latitude and longitude on (j, i): no grid for the velocities."""
    path = tmp_path / "curvilinear.nc"
    lat2, lon2 = np.meshgrid(LAT, LON, indexing="ij")
    zeros = np.zeros((2, *lat2.shape))
    xr.Dataset(
        {"uo": (("time", "y", "x"), zeros), "vo": (("time", "y", "x"), zeros)},
        coords={
            "time": ("time", [0.0, 1.0], {"units": "hours since 2020-03-01"}),
            "nav_lat": (("j", "i"), lat2, {"units": "degrees_north", "standard_name": "latitude"}),
            "nav_lon": (("j", "i"), lon2, {"units": "degrees_east", "standard_name": "longitude"}),
        },
    ).to_netcdf(path)
    return [path]


def _member_axis(tmp_path):
    path = write_forcing(tmp_path / "one.nc")
    with xr.open_dataset(path) as one:
        both = xr.concat([one, one], dim="member").load()
    both.to_netcdf(tmp_path / "members.nc")
    return [tmp_path / "members.nc"]


def _rewritten(path, change):
    """``path`` with ``change`` applied to its dataset, written again."""
    with xr.open_dataset(path) as dataset:
        changed = change(dataset.load())
    path.unlink()
    changed.to_netcdf(path)
    return [path]


def _roms_angle_one_dimensional(tmp_path):
    path = write_roms(tmp_path / "roms.nc", 30.0, lambda la, lo, h: 0.1 + 0 * la, lambda la, lo, h: 0 * la)
    return _rewritten(path, lambda ds: ds.assign(angle=("eta_rho", ds["angle"].values[:, 0])))


def _mesh_connectivity_of_two_nodes(tmp_path):
    path = write_fvcom(tmp_path / "fvcom.nc", lambda la, lo, h: 0.1 + 0 * la, lambda la, lo, h: 0 * la)
    return _rewritten(path, lambda ds: ds.assign(nv=(("two", "nele"), ds["nv"].values[:2])))


def _mesh_without_connectivity(tmp_path):
    return [write_schism(tmp_path / "schism.nc", lambda la, lo, h: 0.1 + 0 * la, lambda la, lo, h: 0 * la, connectivity=False)]


CASES = {
    "no-such-file": (lambda p: [p / "absent.nc"], "currents file .*absent.nc does not exist"),
    "not-netcdf": (_not_netcdf, "cannot read currents file .*notes.nc"),
    "glob-matches-nothing": (lambda p: [str(p / "none_*.nc")], "^currents .*none_\\*.nc: no file matches"),
    "winds-not-currents": (
        lambda p: [write_forcing(p / "w.nc", names=("u10", "v10"))],
        "currents file .*w.nc holds no eastward and northward currents \\(looked for eastward_sea_water_velocity/",
    ),
    "only-one-component": (
        lambda p: [write_forcing(p / "half.nc", names=("uo", "something"))],
        "holds no eastward and northward currents",
    ),
    "map-outside-area": (
        lambda p: [write_forcing(p / "north.nc", lat=np.arange(11.0, 14.01, 0.5))],
        (
            "the map's cell centres \\(latitude 10.12 to 11.88, longitude -22.88 to -20.12\\) are not inside the currents "
            "grid \\(latitude 11 to 14, longitude -23.5 to -19.5\\) of north.nc"
        ),
    ),
    "run-starts-before": (
        lambda p: [write_forcing(p / "late.nc", hours=np.arange(2.0, 9.0))],
        (
            "the run from 2020-03-01 01:00 to 2020-03-01 05:00 is not inside the time span of the currents, "
            "2020-03-01 02:00 to 2020-03-01 08:00 \\(late.nc\\)"
        ),
    ),
    "run-ends-after": (
        lambda p: [write_forcing(p / "short.nc", hours=np.arange(0.0, 4.0))],
        (
            "the run from .* to 2020-03-01 05:00 is not inside the time span of the currents, 2020-03-01 00:00 to "
            "2020-03-01 03:00"
        ),
    ),
    "nan-everywhere": (
        lambda p: [write_forcing(p / "nan.nc", east=_all_nan, north=_all_nan)],
        "the currents at 2020-03-01 01:00 hold only missing values around the map \\(nan.nc\\)",
    ),
    "nan-at-one-time": (
        lambda p: [write_forcing(p / "gap.nc", east=_nan_at_hour_3, north=_nan_at_hour_3)],
        "the currents at 2020-03-01 03:00 hold only missing values",
    ),
    "undeclared-fill-value": (
        lambda p: [write_forcing(p / "fill.nc", east=_undeclared_fill)],
        "the currents reach 9999 m/s around the map, .*an undeclared fill value",
    ),
    "nan-in-latitude": (
        lambda p: [write_forcing(p / "holed.nc", lat=np.where(np.arange(LAT.size) == 2, np.nan, LAT))],
        "currents .*holed.nc: the latitude axis needs at least two distinct, finite, non-repeated values",
    ),
    "360-day-calendar": (
        lambda p: [write_forcing(p / "climate.nc", calendar="360_day")],
        "its times use the '360_day' calendar",
    ),
    "unknown-units": (lambda p: [write_forcing(p / "units.nc", units="furlongs fortnight-1")], "has units 'furlongs"),
    "no-time-axis": (_without_time, "has no time axis"),
    "curvilinear-grid-on-other-points": (
        _curvilinear_on_other_points,
        "no two-dimensional latitude and longitude on two of its dimensions: name them in its coordinates attribute",
    ),
    "extra-dimension": (_member_axis, "has a dimension 'member' of size 2"),
    "roms-angle-one-dimensional": (
        _roms_angle_one_dimensional,
        "roms.nc: its grid angle 'angle' \\(dimensions eta_rho\\) is not on two dimensions with a latitude",
    ),
    "mesh-connectivity-of-two-nodes": (
        _mesh_connectivity_of_two_nodes, "fvcom.nc: its connectivity 'nv' of shape \\(2, \\d+\\) is not faces by their nodes"
    ),
    "mesh-without-connectivity": (
        _mesh_without_connectivity,
        "schism.nc: its mesh names a face_node_connectivity 'SCHISM_hgrid_face_nodes' that the file does not hold",
    ),
    "same-time-twice": (
        lambda p: [
            write_forcing(p / "a.nc", hours=np.arange(0.0, 4.0)),
            write_forcing(p / "b.nc", hours=np.arange(3.0, 8.0)),
        ],
        "currents time 2020-03-01 03:00 appears twice \\(in a.nc, b.nc\\)",
    ),
    "missing-file-between": (
        lambda p: [
            write_forcing(p / "a.nc", hours=np.arange(0.0, 3.0)),
            write_forcing(p / "c.nc", hours=np.arange(6.0, 9.0)),
        ],
        "leave a gap from 2020-03-01 02:00 \\(.*a.nc\\) to 2020-03-01 06:00 \\(.*c.nc\\), wider than their own time step",
    ),
    "different-grids": (
        lambda p: [
            write_forcing(p / "a.nc", hours=np.arange(0.0, 4.0)),
            write_forcing(p / "b.nc", hours=np.arange(4.0, 8.0), lat=LAT + 0.25),
        ],
        "currents files .*a.nc and .*b.nc have different grids",
    ),
}


def _read_through(series):
    """Every frame of the run, as a run that reaches its end reads them (each is checked when read)."""
    for index in range(series.times.size):
        series.frame(index)


@pytest.mark.parametrize("make, message", CASES.values(), ids=CASES.keys())
def test_refused_with_one_clear_line(tmp_path, cells, make, message):
    with pytest.raises(ForcingError, match=message) as refused:
        _read_through(open_forcing(make(tmp_path), CURRENTS).on_cells(cells, *RUN))
    assert "\n" not in str(refused.value)
    assert refused.value.exit_code == 1


def test_winds_refusals_name_the_winds(tmp_path, cells):
    path = write_forcing(tmp_path / "c.nc", names=("uo", "vo"))
    with pytest.raises(ForcingError, match="winds file .*c.nc holds no eastward and northward winds .*u10/v10"):
        open_forcing([path], WINDS)


def _plain_y_x(tmp_path):
    """Latitude and longitude on axes named y and x that say nothing of what they are."""
    path = tmp_path / "plain.nc"
    zeros = np.zeros((2, LAT.size, LON.size))
    xr.Dataset(
        {"uo": (("time", "y", "x"), zeros), "vo": (("time", "y", "x"), zeros)},
        coords={"time": ("time", [0.0, 1.0], {"units": "hours since 2020-03-01"}), "y": LAT, "x": LON},
    ).to_netcdf(path)
    return [path]


def _centimetres_without_units(tmp_path):
    """60 cm/s stored with no units at all."""
    return [write_forcing(tmp_path / "cms.nc", units="", east=lambda lat, lon, h: 60.0 + 0 * lat)]


EXACT = {
    "cm-per-second-without-units": (
        _centimetres_without_units,
        "the currents reach 60 m/s around the map, more than any real currents (20 m/s): uo and vo declare no units "
        'and were taken as m/s; if they are in cm/s, give current_units = "cm s-1" (cms.nc)',
    ),
    "y-x-axes-without-attributes": (
        _plain_y_x,
        "currents file {folder}/plain.nc: uo has no axis recognised as its latitude (dimensions time, y, x); if 'y' "
        'and \'x\' are latitude and longitude in degrees, give them the attributes standard_name = "latitude" and '
        '"longitude" (or units = "degrees_north" and "degrees_east")',
    ),
}


@pytest.mark.parametrize("make, line", EXACT.values(), ids=EXACT.keys())
def test_refusals_say_the_likely_cause(tmp_path, cells, make, line):
    with pytest.raises(ForcingError) as refused:
        _read_through(open_forcing(make(tmp_path), CURRENTS).on_cells(cells, *RUN))
    assert str(refused.value) == line.format(folder=tmp_path)


def test_variables_named_by_the_user_are_read_or_refused_by_name(tmp_path, cells):
    path = write_forcing(tmp_path / "odd.nc", names=("ssu", "ssv"))
    with pytest.raises(ForcingError, match="holds no eastward and northward currents"):
        open_forcing([path], CURRENTS)
    named = open_forcing([path], CURRENTS, ("ssu", "ssv"))
    assert (named.parts[0].east, named.parts[0].north) == ("ssu", "ssv")
    with pytest.raises(ForcingError) as refused:
        open_forcing([path], CURRENTS, ("ssu", "v"))
    assert str(refused.value) == (
        f"currents file {path} has no variable 'v' (current_variables); its variables: ssu, ssv"
    )
