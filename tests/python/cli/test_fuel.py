"""Fuel left, which the simulator keeps to itself, replayed from its emission rules.

A reset keeps the fuel and the emission accumulator but replaces the particles,
so one step after a reset that leaves a single particle far from every edge
emits exactly (particles after the step - 1): an exact count, step after step,
even with sources on the map's edge whose spawns fall outside.
"""

from __future__ import annotations

import numpy as np
import pelagrin
import pytest

from pelagrin_spill.oil.fuel import FuelLedger
from pelagrin_spill.runs.native_log import OUTSIDE_SPAWN, native_stdout_to

SIZE = 20
CENTRE = np.array([[10.0], [10.0]])


@pytest.mark.parametrize(
    ("dt", "flow", "fuel", "sources"),
    [
        pytest.param(1.0, 0.7, 40, [[0, 19, 9], [0, 19, 9]], id="slow-flow-corner-sources"),
        pytest.param(10.0, 3.3, 25, [[0, 5], [7, 19]], id="fuel-runs-out-mid-step"),
        pytest.param(0.5, 1.9, 1000, [[0], [0]], id="accumulator-needs-two-steps"),
        pytest.param(0.3, 47.3, 4000, [[0, 15], [6, 12]], id="many-particles-a-step"),
    ],
)
def test_ledger_counts_every_emitted_particle(tmp_path, dt, flow, fuel, sources):
    sources = np.array(sources, dtype=np.int32)
    sim = pelagrin.pelagrin(
        np.ones((SIZE, SIZE), np.int32),
        _dt=dt,
        _kw=0.0,
        _kc=0.0,
        _gamma=1.0,
        _flow=flow,
        _number_of_sources=sources.shape[1],
        _max_contamination_value=50,
        _source_fuel=fuel,
        _random_seed=2,
    )
    ledger = FuelLedger(fuel, flow, dt, sources.shape[1])
    emitted_in_total = 0
    outside_in_total = 0
    with native_stdout_to(tmp_path / "native.log") as log:
        for _ in range(30):
            sim.reset(_source_points_pos=sources, _contamination_position=CENTRE)
            sim.step()
            outside = log.read_new().count(OUTSIDE_SPAWN)
            emitted = sim.contamination_position.shape[1] - 1
            assert ledger.step(outside) == emitted
            emitted_in_total += emitted
            outside_in_total += outside
    assert ledger.fuel == fuel - emitted_in_total
    assert outside_in_total > 0, "the case should exercise spawns outside the map"
