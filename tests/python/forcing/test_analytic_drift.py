"""Oil carried by a solid-body rotation given on a regular grid, on a turned ROMS grid and on a mesh.

A clockwise turn of one revolution in four days about (44.15 N, 0.35 E), in metres as the map's cells
measure them: the exact path of a particle is an arc of a circle. The velocity is linear in latitude and
longitude, so every layout gives the cells the same velocities to rounding, and the runs differ from the
exact path only by the simulator's time stepping: 0.26 % of the displacement with steps of 5 minutes
(measured), the same for all three layouts to 1e-9 of it.
"""

from __future__ import annotations

import numpy as np
from curvilinear_files import write_roms
from drift_runs import SEA, SPILL, first_release_drift
from forcing_files import write_forcing
from mesh_files import write_schism

OMEGA = -2 * np.pi / (4 * 86400.0)  # rad/s, clockwise
CENTRE = (44.15, 0.35)
METRES_PER_DEGREE = (SEA.cell_height_m / 0.01, SEA.cell_width_m / 0.02)  # north, east, on the map's cells
SECONDS = 6 * 3600.0  # the particles released at the start drift through all 72 steps of 5 min


def _east(lat, lon, hours):
    return -OMEGA * (lat - CENTRE[0]) * METRES_PER_DEGREE[0]


def _north(lat, lon, hours):
    return OMEGA * (lon - CENTRE[1]) * METRES_PER_DEGREE[1]


def test_a_solid_body_turn_on_every_layout_follows_the_exact_arc_as_closely_as_the_regular_grid(
    capsys, tmp_path, sea_map
):
    files = {
        "regular": write_forcing(
            tmp_path / "regular.nc", lat=np.arange(43.9, 44.41, 0.1), lon=np.arange(-0.1, 0.91, 0.1),
            east=_east, north=_north, hours=np.arange(0.0, 7.0),
        ),
        "roms-turned-30": write_roms(tmp_path / "roms.nc", 30.0, _east, _north, centre=CENTRE, step=0.05),
        "mesh": write_schism(tmp_path / "mesh.nc", _east, _north, box=(43.8, 44.5, -0.2, 1.0, 0.05)),
    }  # fmt: skip
    # The spill point from the centre, in metres, turned through the run.
    x, y = SEA.position_of(*SPILL)
    start = np.array([(x - 17.5) * SEA.cell_width_m, (y - 15) * SEA.cell_height_m])
    turn = OMEGA * SECONDS
    rotation = np.array([[np.cos(turn), -np.sin(turn)], [np.sin(turn), np.cos(turn)]])
    exact = rotation @ start - start
    errors = {}
    for name, path in files.items():
        moved = first_release_drift(capsys, sea_map, tmp_path / name, "--currents", path, "--time-step", "5min")
        errors[name] = float(np.hypot(*(moved.mean(axis=1) - exact)))
    distance = float(np.hypot(*exact))
    assert errors["regular"] < 0.005 * distance
    for name in ("roms-turned-30", "mesh"):
        assert abs(errors[name] - errors["regular"]) < 0.1 * errors["regular"]
