"""Forcing updates through ``update_fields``: what they change, and what they must not."""

from __future__ import annotations

import numpy as np
import pelagrin
import pytest
from forcing_files import HOUR, START, START_S, on_cells

from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.forcing.update import ForcingFields, Updater
from pelagrin_spill.model.physical import Clock

CELL_M = 1000.0
STEP_S = 1800.0
START_TIME = START.astype(object)  # a datetime, as a Clock starts


def _cells(cols: int, rows: int) -> CellCentres:
    # Only the sizes matter once the forcing is on the cells.
    return CellCentres(lat=np.zeros(rows), lon=np.zeros(cols), dx=CELL_M, dy=CELL_M)


def _simulator(grid, kw=0.03, kc=1.0, gamma=0.3, flow=1.5, fuel=200, cap=4, sources=1, seed=7):
    return pelagrin.pelagrin(
        np.ascontiguousarray(grid, dtype=np.int32),
        _dt=STEP_S,
        _kw=kw,
        _kc=kc,
        _gamma=gamma,
        _flow=flow,
        _number_of_sources=sources,
        _max_contamination_value=cap,
        _source_fuel=fuel,
        _random_seed=seed,
    )


def _run(sim, forcing: ForcingFields | None, steps: int, sources: np.ndarray, fixed: dict | None = None):
    """Resets with seed 7 and the sources, then steps; returns the positions after every step."""
    given = forcing.initial_reset() if forcing is not None else fixed
    sim.reset(_seed=7, _source_points_pos=sources, **given)
    updater = Updater(forcing) if forcing is not None else None
    trail = []
    for step in range(steps):
        if updater is not None:
            updater.before_step(sim, step)
        sim.step()
        trail.append(np.array(sim.contamination_position))
    return trail, updater


@pytest.fixture
def coast() -> np.ndarray:
    grid = np.ones((30, 20), dtype=np.int32)
    grid[:, 16:] = 0
    grid[10:14, 5:9] = 0
    return grid


def _swirl(rows: int, cols: int, scale: float = 1.0) -> tuple[np.ndarray, np.ndarray]:
    y, x = np.mgrid[0:rows, 0:cols].astype(np.float64)
    return scale * 0.3 * np.sin(y / 4.0), scale * 0.2 * np.cos(x / 5.0)


def test_updates_with_unchanging_fields_leave_the_run_as_it_was(coast):
    """An update that gives back the same fields must not disturb particles, ids, draws, fuel or emission."""
    cols, rows = coast.shape
    east, north = _swirl(rows, cols)
    hours = np.arange(0.0, 13.0)
    frames = (np.broadcast_to(east, (hours.size, rows, cols)), np.broadcast_to(north, (hours.size, rows, cols)))
    clock = Clock(START_TIME, STEP_S, 24)
    forcing = ForcingFields(
        _cells(cols, rows),
        clock,
        1.0,
        kw=0.03,
        kc=1.0,
        currents=on_cells("currents", hours, *frames),
        uniform_wind=(2.0, -1.0),
    )
    sources = np.array([[3], [3]], dtype=np.int32)
    fixed = forcing.initial_reset()
    updated_sim, fixed_sim = _simulator(coast), _simulator(coast)
    with_updates, updater = _run(updated_sim, forcing, clock.steps, sources)
    without, _ = _run(fixed_sim, None, clock.steps, sources, fixed)
    assert np.array_equal(updated_sim.particle_ids, fixed_sim.particle_ids)
    assert np.array_equal(updated_sim.entry_steps, fixed_sim.entry_steps)
    assert updater.updates == clock.steps - 1
    assert with_updates[-1].shape[1] > 20  # emission, diversions and a coast were all involved
    for ours, theirs in zip(with_updates, without):
        assert np.array_equal(ours, theirs)


def test_a_current_that_turns_north_halfway_bends_the_drift():
    """0.5 m/s east for 5 h, then north: the midpoint of each step integrates the piecewise-linear field exactly."""
    grid = np.ones((40, 40), dtype=np.int32)
    hours = np.arange(0.0, 11.0)
    turned = hours > 5.0
    east = np.where(turned, 0.0, 0.5)[:, None, None] * np.ones((1, 40, 40))
    north = np.where(turned, 0.5, 0.0)[:, None, None] * np.ones((1, 40, 40))
    clock = Clock(START_TIME, STEP_S, 20)
    forcing = ForcingFields(_cells(40, 40), clock, 1.0, kw=0.03, kc=1.0, currents=on_cells("currents", hours, east, north))
    sim = _simulator(grid, gamma=0.0, fuel=0)
    trail, _ = _run(sim, forcing, clock.steps, np.array([[5], [5]], dtype=np.int32))
    # After 5 h: 0.5 m/s * 5 h = 9 km east. At the end: 0.5 m/s * 5.5 h east and * 4.5 h north.
    np.testing.assert_allclose(trail[9][:, 0], [5 + 9.0, 5.0], atol=1e-9)
    np.testing.assert_allclose(trail[-1][:, 0], [5 + 9.9, 5 + 8.1], atol=1e-9)


def test_a_wind_field_folded_into_the_currents_drifts_like_those_currents(coast):
    cols, rows = coast.shape
    hours = np.arange(0.0, 13.0)
    wind_east = np.stack([_swirl(rows, cols, 10.0 + h)[0] for h in hours])
    wind_north = np.stack([_swirl(rows, cols, 10.0 - h / 2)[1] for h in hours])
    kw, kc = 0.06, 2.0
    share = kw / kc
    # Steps of 2 h from 0 h: every update falls on a forcing time, so no interpolation in time blurs the comparison.
    clock = Clock(START_TIME, 2 * HOUR, 6)
    common = dict(cells=_cells(cols, rows), clock=clock, seconds_per_unit=1.0, kw=kw, kc=kc)
    folded = ForcingFields(**common, winds=on_cells("winds", hours, wind_east, wind_north))
    direct = ForcingFields(**common, currents=on_cells("currents", hours, share * wind_east, share * wind_north))
    v, _u, wind = folded.fields(START_S + HOUR)
    assert np.array_equal(wind, [0.0, 0.0]) and np.any(v != 0)
    sources = np.array([[3], [3]], dtype=np.int32)
    trail_folded, _ = _run(_simulator(coast, kw=kw, kc=kc), folded, clock.steps, sources)
    trail_direct, _ = _run(_simulator(coast, kw=kw, kc=kc), direct, clock.steps, sources)
    for ours, theirs in zip(trail_folded, trail_direct):
        assert np.array_equal(ours, theirs)


def test_an_update_due_while_nothing_is_afloat_is_made_on_time():
    grid = np.ones((12, 12), dtype=np.int32)
    hours = np.arange(0.0, 6.0)
    # A current of 4 cells per step eastward sweeps the first particle off the map at once.
    east = (4 * CELL_M / STEP_S + 0.01 * hours)[:, None, None] * np.ones((1, 12, 12))
    clock = Clock(START_TIME, STEP_S, 8)
    forcing = ForcingFields(_cells(12, 12), clock, 1.0, kw=0.0, kc=1.0, currents=on_cells("currents", hours, east, 0 * east))
    # One particle every 4 steps (steps 0, 4, 8, ...), each swept off the map by the next step.
    sim = _simulator(grid, gamma=0.0, flow=0.25, fuel=10)
    sim.reset(_seed=7, _source_points_pos=np.array([[8], [6]], dtype=np.int32), **forcing.initial_reset())
    updater = Updater(forcing)
    afloat = []
    for step in range(clock.steps):
        afloat.append(np.array(sim.contamination_position).shape[1])
        assert updater.before_step(sim, step) == (step > 0)
        if step > 0:
            assert np.array_equal(sim.v, forcing.fields(forcing.period_middle(step))[0])
        sim.step()
    assert 0 in afloat[1:]  # the map was empty when some of the updates fell due
    assert updater.updates == clock.steps - 1


def test_a_wind_field_needs_a_current_coefficient():
    hours = np.arange(0.0, 2.0)
    winds = on_cells("winds", hours, np.ones((2, 3, 3)), np.ones((2, 3, 3)))
    with pytest.raises(Exception, match="needs a current coefficient other than 0"):
        ForcingFields(_cells(3, 3), Clock(START_TIME, STEP_S, 2), 1.0, kw=0.03, kc=0.0, winds=winds)
