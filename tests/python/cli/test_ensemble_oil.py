"""``pelagrin ensemble`` with a named oil: each member is the single run of its seed, oil and shore included."""

from __future__ import annotations

import numpy as np
import pytest
import xarray as xr

from pelagrin_spill.forcing.example import shipped_example_forcing

RUNS = 3
SEED = 7
BUDGET = ("released", "afloat", "evaporated", "dispersed", "beached", "off_map")
SHORE_FLOWS = ("stranded", "refloated")  # what went through the shore, beside the budget's compartments
# The Bonn Agreement oil appearance code's classes begin at these thicknesses (Aerial Operations Handbook):
# sheen 0.04 um, rainbow 0.3 um, metallic 5 um, discontinuous true colour 50 um, continuous true colour 200 um.
BONN_LOWER_M = np.array([0.04e-6, 0.3e-6, 5e-6, 50e-6, 200e-6])


def _example_forcing():
    currents, winds = shipped_example_forcing()
    return ["--currents", currents, "--winds", winds, "--spill", "28.74", "-88.39"]


CASES = {
    # Wind onto the bay's northern coast: the shore takes some of every member's oil.
    "bay, wind onto the coast": (lambda bay: ["--map", bay, "--spill", "47.05", "-2.9", "--wind-speed", "8",
                                              "--wind-from", "180", "--current", "0", "0.1", "--oil", "ans",
                                              "--volume", "50", "--strand-after", "1h"]),
    # Gridded currents and winds that change through the run, a thick fuel oil that stays afloat.
    "example forcing files": (lambda bay: [*_example_forcing(), "--oil", "ifo-180", "--volume", "500"]),
}
COMMON = ["--duration", "6h", "--time-step", "30min", "--fuel", "40", "--seed", SEED, "--quiet"]


@pytest.mark.parametrize("options", CASES.values(), ids=CASES.keys())
def test_members_carry_the_oil_of_the_single_runs_with_their_seeds(pelagrin_cmd, georeferenced_bay, tmp_path,
                                                                   options):
    words = options(georeferenced_bay)
    done = pelagrin_cmd("ensemble", *words, *COMMON, "--runs", RUNS, "--workers", 2, "--out", tmp_path / "ensemble")
    assert done.code == 0, done.err
    assert "oil budget:" in done.out and "evaporated:" in done.out
    summary = done.out
    thickness_codes = np.zeros(5, dtype=np.int32)
    with xr.open_dataset(tmp_path / "ensemble" / "ensemble.nc") as ensemble:
        np.testing.assert_array_equal(ensemble.run_seed, np.arange(SEED, SEED + RUNS))
        np.testing.assert_allclose(ensemble.appearance_thickness, BONN_LOWER_M, rtol=1e-12)
        hits = np.zeros(ensemble.oil_hits.shape, dtype=np.int32)
        for member in range(RUNS):
            single = tmp_path / f"run-{member}"
            done = pelagrin_cmd("run", *words, *COMMON[:-3], "--seed", SEED + member, "--quiet", "--out", single)
            assert done.code == 0, done.err
            with xr.open_dataset(single / "run.nc") as run:
                # The member's budget is the single run's, to the bit, and it balances.
                budget = {name: float(ensemble[f"run_oil_{name}"][member]) for name in BUDGET + SHORE_FLOWS}
                assert budget == {name: float(run[f"oil_{name}"][-1]) for name in BUDGET + SHORE_FLOWS}
                kept = sum(budget[name] for name in BUDGET[1:])
                assert kept == pytest.approx(budget["released"], rel=1e-12)
                thickness = run.oil_thickness[-1].values
            reached = thickness[np.newaxis] >= BONN_LOWER_M[:, np.newaxis, np.newaxis]
            hits += reached
            thickness_codes += reached.any(axis=(1, 2))
        np.testing.assert_array_equal(ensemble.oil_hits, hits)
        np.testing.assert_array_equal(ensemble.oil_probability, hits / RUNS)
        for name in ("evaporated", "dispersed", "beached", "stranded"):
            values = ensemble[f"run_oil_{name}"].values
            median = float(ensemble[f"oil_{name}_quantile"].sel(quantile=0.5))
            assert median == pytest.approx(float(np.median(values)), rel=1e-12)
        if "--strand-after" in words:
            assert (ensemble.run_oil_stranded > 0).all()
            # As a single run's summary, the ensemble's tells what went through the shore: the members' median
            # and their 5 % to 95 % range, in tonnes.
            spread = {name: np.percentile(ensemble[f"run_oil_{name}"].values / 1000.0, [50, 5, 95])
                      for name in SHORE_FLOWS}
            stranded = "{:.3f} t stranded ({:.3f} to {:.3f} t)".format(*spread["stranded"])
            refloated = "{:.3f} t of it floated off again ({:.3f} to {:.3f} t)".format(*spread["refloated"])
            assert f"  through the shore: {stranded}, {refloated}\n" in summary
        else:
            assert "through the shore" not in summary
    assert thickness_codes[0] > 0  # some oil is at least a sheen: the classes are not all empty
