"""Drift and spread on maps of square cells, against geodesics on the WGS 84
ellipsoid (pyproj's Geod).

Each kind of map that a latitude-longitude box got wrong: a tall one (10 to 40
N), high latitudes (60 N, 75 N), one across the date line and one over the
pole, on the plane ``pelagrin map`` chooses, and two on the polar stereographic
CRSs a user would name for the Arctic and the Antarctic. The reference for
drift is the exact path of a particle carried by a velocity of fixed east and
north components: Geod's forward problem in many short steps, each along the
velocity's heading. The reference for the spread is diffusion: after t seconds
the displacements on the ground have a variance of 2 K t towards east and
towards north alike.
"""

from __future__ import annotations

import numpy as np
import pyproj
import pytest

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.maps.projection import Layout, LonLatBox, stereographic_for
from pelagrin_spill.io.map_file import write_map
from pelagrin_spill.model.simulation import start

GEOD = pyproj.Geod(ellps="WGS84")
STEPS = 95  # 47.5 h of 30 min steps
SECONDS = STEPS * 1800.0
PARTICLES = 40_000  # the variance of each axis is then known to about 0.7 %

# name: (box, cell size in metres, spill points[, a CRS named as with --crs]); the points lie off the
# plane's central meridian, where grid north and true north part.
MAPS = {
    "tall": ((10.0, 40.0, -62.0, -56.0), 4000.0, [(12.0, -57.6), (38.0, -61.5)]),
    "60N": ((58.0, 62.0, -8.0, 0.0), 2000.0, [(60.0, -7.0)]),
    "75N": ((73.0, 77.0, 5.0, 25.0), 2000.0, [(75.0, 23.0)]),
    "dateline": ((50.0, 56.0, 170.0, -170.0), 2000.0, [(53.0, 172.0)]),
    "polar": ((80.0, 90.0, -180.0, 180.0), 5000.0, [(84.0, 100.0), (88.5, -60.0)]),
    "Svalbard on EPSG:3413": ((76.0, 81.0, 5.0, 35.0), 2000.0, [(78.0, 30.0)], "EPSG:3413"),
    "Antarctic on EPSG:3031": ((-75.0, -65.0, -80.0, -40.0), 2000.0, [(-70.0, -45.0)], "EPSG:3031"),
}
# name: options; east and north m/s the oil moves at
MOTIONS = {
    "current east": (["--current", "0.5", "0"], (0.5, 0.0)),
    "current north": (["--current", "0", "0.5"], (0.0, 0.5)),
    # 3% of a 10 m/s south-westerly: 0.3 m/s towards the north-east.
    "wind": (["--wind-speed", "10", "--wind-from", "225", "--windage", "0.03"], (0.3 / 2**0.5, 0.3 / 2**0.5)),
}


@pytest.fixture(scope="module")
def sea_maps(tmp_path_factory):
    """All-sea maps of square cells on the plane `pelagrin map` would choose, by name."""
    folder = tmp_path_factory.mktemp("projected")
    paths = {}
    for name, (bbox, cell, _, *named) in MAPS.items():
        box = LonLatBox.from_bbox(*bbox)
        crs = named[0] if named else stereographic_for(box)
        layout = Layout.of_box(crs, box)
        grid = layout.grid(crs, cell, *layout.cells_for(cell))
        paths[name] = folder / f"{name.split()[0]}.csv"
        write_map(paths[name], np.ones((grid.cols, grid.rows), dtype=np.int32), grid)
    return paths


def exact_path_end(lon: float, lat: float, east: float, north: float, seconds: float, pieces: int = 2000):
    speed = np.hypot(east, north)
    heading = np.degrees(np.arctan2(east, north))
    for _ in range(pieces):
        lon, lat, _ = GEOD.fwd(lon, lat, heading, speed * seconds / pieces)
    return lon, lat


def _scenario(path, lat, lon, *options):
    args = ["run", "--map", str(path), "--spill", str(lat), str(lon), "--time-step", "30min", "--fuel", "0"]
    return scenario_from_args(build_parser().parse_args([*args, "--steps", str(STEPS), *options]))


DRIFTS = [
    pytest.param(name, point, motion, id=f"{name}-{point[0]:g}N-{motion}")
    for name, (_, _, points, *_) in MAPS.items()
    for point in points
    for motion in MOTIONS
]


@pytest.mark.parametrize(("name", "point", "motion"), DRIFTS)
def test_drift_follows_the_exact_path_on_the_ground(sea_maps, name, point, motion):
    options, (east, north) = MOTIONS[motion]
    scenario = _scenario(sea_maps[name], *point, "--diffusivity", "0", *options)
    georef = scenario.georeference
    sim = start(scenario)
    start_lon, start_lat = georef.lonlat_of(np.array(sim.contamination_position))
    for _ in range(STEPS):
        sim.step()
    lon, lat = georef.lonlat_of(np.array(sim.contamination_position))
    want_lon, want_lat = exact_path_end(float(start_lon[0]), float(start_lat[0]), east, north, SECONDS)
    _, _, miss = GEOD.inv(float(lon[0]), float(lat[0]), want_lon, want_lat)
    travelled = np.hypot(east, north) * SECONDS
    assert miss < 0.005 * travelled, f"{miss:.0f} m off after {travelled / 1000:.1f} km"


SPREADS = [pytest.param(name, MAPS[name][2][0], id=name) for name in MAPS]


@pytest.mark.parametrize(("name", "point"), SPREADS)
def test_spread_from_diffusion_is_isotropic_with_the_diffusive_variance(sea_maps, name, point):
    diffusivity = 10.0
    scenario = _scenario(sea_maps[name], *point, "--diffusivity", str(diffusivity), "--cap", "2147483647")
    georef = scenario.georeference
    sim = start(scenario)
    here = np.array(sim.contamination_position)
    v, u = scenario.physical.current_fields(georef)
    sim.reset(
        _seed=5,
        _source_points_pos=scenario.sources,
        _v=v,
        _u=u,
        _wind_speed=np.zeros(2),
        _contamination_position=np.repeat(here, PARTICLES, axis=1),
    )
    for _ in range(STEPS):
        sim.step()
    lon, lat = georef.lonlat_of(np.array(sim.contamination_position))
    start_lon, start_lat = georef.lonlat_of(here)
    heading, _, distance = GEOD.inv(np.full(lon.size, start_lon[0]), np.full(lat.size, start_lat[0]), lon, lat)
    east = distance * np.sin(np.radians(heading))
    north = distance * np.cos(np.radians(heading))
    per_axis = 2.0 * diffusivity * SECONDS
    assert east.var() / north.var() == pytest.approx(1.0, abs=0.03)
    assert (east.var() + north.var()) / (2.0 * per_axis) == pytest.approx(1.0, abs=0.03)
    # No drift: the mean stays within six of its standard errors of the start.
    assert abs(east.mean()) < 0.03 * east.std() and abs(north.mean()) < 0.03 * north.std()
