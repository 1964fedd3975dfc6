"""Bilinear weights: grid values kept bit for bit, global grids wrapped, only needed rows read."""

from __future__ import annotations

import numpy as np
import pytest

from pelagrin_cli.forcing.regrid import Bilinear, OutsideGrid, brackets


def test_targets_on_grid_points_take_the_grid_values_bit_for_bit():
    lat = np.array([1.0, 1.5, 2.0])
    lon = np.array([-1.0, 0.0, 1.0, 2.0])
    block = np.random.default_rng(3).normal(size=(3, 4)) / 3.0
    bilinear = Bilinear(brackets(lat, lat, "latitude"), brackets(lon, lon, "longitude", periodic=True))
    assert np.array_equal(bilinear.apply(block), block)


@pytest.mark.parametrize("targets", [[-0.5, 0.25, 359.9], [-1.0, -0.25, 0.5]], ids=["across-0", "negative"])
def test_a_global_grid_in_0_360_wraps_across_the_meridian(targets):
    lon = np.arange(0.0, 360.0, 0.5)
    # A field linear in the distance east of 180 W, continuous everywhere but at 180.
    values = np.mod(lon + 180.0, 360.0)
    weights = brackets(lon, np.array(targets), "longitude", periodic=True)
    got = (1 - weights.weight) * values[weights.needed][weights.lower] + weights.weight * values[weights.needed][
        weights.upper
    ]
    np.testing.assert_allclose(got, np.mod(np.array(targets) + 180.0, 360.0), atol=1e-12)
    assert weights.needed.size <= 2 * len(targets)


def test_a_regional_grid_does_not_wrap():
    lon = np.arange(350.0, 360.0, 0.5)  # 10 W .. 0.5 W
    with pytest.raises(OutsideGrid):
        brackets(lon, np.array([0.25]), "longitude", periodic=True)
    inside = brackets(lon, np.array([-5.0]), "longitude", periodic=True)
    assert lon[inside.needed][inside.lower][0] == 355.0 and inside.weight[0] == 0.0
