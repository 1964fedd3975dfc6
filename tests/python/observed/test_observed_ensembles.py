"""Ensembles of oil seen or reported: ``pelagrin ensemble`` takes the outline and schedule options that ``run``
takes, and every member starts from the same release as the run."""

from __future__ import annotations

import numpy as np
import pytest
import xarray as xr

from pelagrin_cli.cli import main

pytest.importorskip("geopandas")

SLICK = "POLYGON((-88.0 28.5, -87.9 28.5, -87.9 28.6, -88.0 28.6, -88.0 28.5))"
# Two points leaking at changing rates, one starting an hour after the other.
SCHEDULE = """time,lat,lon,rate_m3_per_h
2000-01-01T00:00,28.55,-87.95,4
2000-01-01T01:30,28.55,-87.95,1
2000-01-01T03:00,28.55,-87.95,0
2000-01-01T01:00,28.70,-88.20,2
2000-01-01T02:00,28.70,-88.20,0
"""


@pytest.mark.parametrize(
    "release",
    [["--outline", SLICK, "--outline-thickness", "50um", "--outline-age", "3h"], ["--schedule", "{schedule}"]],
    ids=["outline", "schedule"],
)
def test_an_ensemble_without_diffusion_oils_exactly_the_cells_its_run_oils(tmp_path, capfd, release):
    # With no diffusion and no wind every member drifts alike, so each cell's probability is 0 or 1: 1 exactly
    # where the run of the same options holds oil at its end.
    (tmp_path / "leaks.csv").write_text(SCHEDULE)
    release = [word.format(schedule=tmp_path / "leaks.csv") for word in release]
    common = [*release, "--current", "0.3", "0.1", "--diffusivity", "0", "--duration", "4h", "--fuel", "200",
              "--quiet"]
    assert main(["run", *common, "--out", str(tmp_path / "run")]) == 0, capfd.readouterr().err
    assert main(["ensemble", *common, "--runs", "3", "--workers", "2", "--out", str(tmp_path / "ens")]) == 0, (
        capfd.readouterr().err
    )
    with xr.open_dataset(tmp_path / "run" / "run.nc") as run, xr.open_dataset(tmp_path / "ens" / "ensemble.nc") as ens:
        held = run.particle_count.isel(time=-1).values > 0
        probability = ens.probability.values.reshape(held.shape)
    assert held.sum() >= 3  # a streak of oil from each release, not one cell
    np.testing.assert_array_equal(probability, held.astype(probability.dtype))
