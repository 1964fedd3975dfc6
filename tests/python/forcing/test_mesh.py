"""Currents on unstructured meshes (FVCOM's elements, SCHISM's nodes), interpolated to the cells by triangles.

Linear interpolation on triangles reproduces a field linear in latitude and longitude exactly, so the cells
must hold the field itself (to 1e-12 m/s), however the mesh's triangles lie; the wrong layer, the wrong
connectivity or its numbering from 1 taken as from 0 give errors of the field's size.
"""

from __future__ import annotations

import numpy as np
import pytest
from drift_runs import DRIFT_HOURS, first_release_drift
from forcing_files import HOUR, START_S, linear_field
from mesh_files import write_fvcom, write_schism

from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS


def _north(lat, lon, hours):
    return -2 * linear_field(lat, lon, hours)


@pytest.mark.parametrize("write", [write_fvcom, write_schism], ids=["fvcom-elements", "schism-nodes-ugrid"])
def test_a_linear_field_on_a_mesh_is_reproduced_exactly_on_the_cells(tmp_path, cells, write):
    path = write(tmp_path / "mesh.nc", linear_field, _north)
    forcing = open_forcing([path], CURRENTS).on_cells(cells, START_S, START_S + 6 * HOUR)
    lat, lon = np.meshgrid(cells.lat, cells.lon, indexing="ij")
    for hours in (1.0, 2.5):
        east, north = forcing.at(START_S + hours * HOUR)
        np.testing.assert_allclose(east, linear_field(lat, lon, hours), rtol=0, atol=1e-12)
        np.testing.assert_allclose(north, _north(lat, lon, hours), rtol=0, atol=1e-12)


@pytest.mark.parametrize("write", [write_fvcom, write_schism], ids=["fvcom-elements", "schism-nodes-ugrid"])
def test_the_command_drifts_oil_with_the_current_of_a_mesh(capsys, tmp_path, sea_map, write):
    path = write(
        tmp_path / "mesh.nc", lambda la, lo, h: 0.3 + 0 * la, lambda la, lo, h: 0.2 + 0 * la,
        box=(43.8, 44.5, -0.2, 1.0, 0.05),
    )  # fmt: skip
    moved = first_release_drift(capsys, sea_map, tmp_path / "out", "--currents", path)
    np.testing.assert_allclose(moved.mean(axis=1), np.array([0.3, 0.2]) * DRIFT_HOURS * HOUR, rtol=0.005)
