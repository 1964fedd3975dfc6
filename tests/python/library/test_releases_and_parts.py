"""Releases and the model's parts as objects: each release starts where and when it is given, with its share of
the oil, and the parts stand for the flat keywords they replace."""

from __future__ import annotations

import numpy as np
import pyproj

import pelagrin_spill as ps

GEOD = pyproj.Geod(ellps="WGS84")
EAST, NORTH = 0.2, 0.05  # m/s


def exact_end(lat: float, lon: float, seconds: float, pieces: int = 200) -> tuple[float, float]:
    """Where a uniform current carries a point on the ellipsoid: short pieces, each along the current's heading."""
    heading, speed = np.degrees(np.arctan2(EAST, NORTH)), np.hypot(EAST, NORTH)
    for _ in range(pieces):
        lon, lat, _ = GEOD.fwd(lon, lat, heading, speed * seconds / pieces)
    return lat, lon


def test_releases_at_their_own_times_and_points_drift_from_there_and_then():
    first, second = (28.74, -88.39), (28.62, -88.62)
    spill = ps.Spill(
        releases=[ps.PointRelease(at=first, amount="600bbl", particles=1),
                  ps.PointRelease(at=second, start="2010-04-21T04:00", amount="600bbl", particles=1)],
        start="2010-04-20T22:00", duration="12h", time_step="30min",
        physics=ps.Physics(diffusivity=0.0), forcing=ps.UniformForcing(current=(EAST, NORTH)),
    )
    scenario = spill.scenario()
    result = ps.run(spill)
    positions = np.array([result["particle_x"].values, result["particle_y"].values])
    lons, lats = scenario.georeference.lonlat_of(positions)
    for particle, (lat, lon), hours in ((0, first, 12.0), (1, second, 6.0)):
        want_lat, want_lon = exact_end(lat, lon, hours * 3600.0)
        miss = GEOD.inv(float(lons[particle]), float(lats[particle]), want_lon, want_lat)[2]
        # A step late would be 370 m off, a cell's corner up to 2 km.
        assert miss < 20.0, f"particle {particle} {miss:.0f} m off"


def test_point_releases_share_the_particles_by_their_amounts_at_their_step_starts():
    spill = ps.Spill(
        releases=[ps.PointRelease(at=(28.74, -88.39), amount="1000m3"),
                  ps.PointRelease(at=(28.62, -88.62), start="2010-04-21T01:00", duration="2h", amount="3145bbl")],
        start="2010-04-20T22:00", duration="6h", time_step="1h", particles=1498,
    )
    release = spill.scenario().release
    per_step = np.bincount(release.release_steps)
    # 3145 bbl is 500.0 m^3: a third of the 1500 m^3, over the two steps from 01:00.
    assert per_step.tolist() == [1000, 0, 0, 250, 250]
    table = {"time": ["2010-04-20T22:00", "2010-04-21T00:00"], "lat": [28.74, 28.62], "lon": [-88.39, -88.62],
             "amount_m3": [100.0, 50.0]}
    scheduled = ps.Spill(releases=ps.ScheduledRelease(table, particles=500), duration="6h", time_step="1h")
    assert np.bincount(scheduled.scenario().release.release_steps).tolist() == [333, 0, 167]


def test_parts_stand_for_the_keywords_they_replace():
    at = [(28.74, -88.39)]
    parts = ps.Spill(at=at, physics=ps.Physics(diffusivity=2.0, windage=0.02),
                     forcing=[ps.UniformForcing(wind=(6.0, 90.0)), ps.ForcingFiles(every="2h")],
                     oil=ps.Oil("ans", amount="400t", water_temperature_c=10.0), shore=ps.Shore(strand_after="6h"))
    flat = ps.Spill(at=at, diffusivity=2.0, windage=0.02, wind=(6.0, 90.0), forcing_every="2h", oil="ans",
                    mass_kg=4e5, water_temperature_c=10.0, strand_after="6h")
    assert parts.options() == flat.options()
    one = ps.Spill(releases=[ps.PointRelease(at=at[0], start="2010-04-20T22:00", duration="6h", amount="2000bbl")])
    assert one.options() == ps.Spill(at=at, start="2010-04-20T22:00", release_duration="6h",
                                     amount="2000bbl").options()
