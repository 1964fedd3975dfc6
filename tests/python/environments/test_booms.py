"""Booms: oil drifting against one stays on its side, and a boat lays one across its way."""

from __future__ import annotations

from datetime import datetime, timezone

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")

import pelagrin_gym  # noqa: E402, F401 - registers the environments
import pelagrin_spill as ps  # noqa: E402
from pelagrin_gym.booms import Booms, crossing  # noqa: E402
from pelagrin_gym.response_env import BOOM  # noqa: E402
from pelagrin_gym.spill_run import SpillRun  # noqa: E402
from pelagrin_spill.maps.georef import BoundingBox, Georeference  # noqa: E402
from pelagrin_spill.io.map_file import write_map  # noqa: E402

A, B = np.array([2.0, 5.0]), np.array([6.0, 5.0])  # a boom along y = 5 from x = 2 to x = 6


@pytest.mark.parametrize(
    ("start", "end", "crosses"),
    [
        ((4.0, 4.0), (4.0, 6.0), True),  # straight through
        ((3.0, 6.5), (5.0, 4.5), True),  # through on a slant, the other way
        ((4.0, 4.0), (4.0, 4.9), False),  # up to it, not over
        ((1.0, 4.0), (1.0, 6.0), False),  # past its end
        ((6.0, 4.0), (6.0, 6.0), False),  # grazes its end
        ((3.0, 5.0), (5.0, 5.0), False),  # along it
        ((4.0, 5.0), (4.0, 6.0), False),  # from on it, away
    ],
)
def test_a_move_crosses_a_boom_only_through_it(start, end, crosses):
    starts, ends = np.array([start]).T, np.array([end]).T
    assert crossing(A, B, starts, ends).tolist() == [crosses]
    assert crossing(A, A, starts, ends).tolist() == [False]  # a boom of no length holds nothing


def _channel_run(tmp_path, boom: bool) -> SpillRun:
    """A channel 8 km wide running 18 km north to a coast, oil spilled near its south end under a northward current."""
    grid = np.zeros((16, 20), dtype=np.int32)
    grid[4:12, :16] = 1  # the channel (cells of 1.1 km); land from y = 16 north is the coast to keep clean
    path = tmp_path / "channel.csv"
    write_map(path, grid, Georeference(BoundingBox(47.0, 47.2, -3.0, -2.76), *grid.shape))
    spill = ps.Spill(
        cells=[(7, 2)], map=str(path), start=datetime(2024, 6, 1, tzinfo=timezone.utc), duration="12h",
        time_step="10min", particles=200, oil="diesel", volume_m3=100.0, strand_after="1h", seed=3,
    ).with_uniform(current=(0.0, 0.5))
    run = SpillRun(spill.scenario(), seed=3)
    if boom:
        run.booms = Booms(1)
        run.booms.lay(0, (3.5, 8.0), (12.5, 8.0))  # across the channel, bank to bank
    return run


@pytest.mark.parametrize("boom", [False, True], ids=["open", "boomed"])
def test_a_boom_across_a_channel_keeps_the_oil_off_the_coast_beyond(tmp_path, boom):
    run = _channel_run(tmp_path, boom)
    for _ in range(72):
        run.step()
        positions = np.asarray(run.sim.contamination_position)
        if boom:
            assert positions[1].max() < 8.0  # every particle still south of the boom
    beyond = run.stranding.per_cell[:, 8:].sum()
    if boom:
        # Held oil is put back, none made or lost: what is not afloat stranded south of the boom.
        assert beyond == 0 and run.booms.held > 0
        assert run.afloat_particles + run.stranded == run.released and run.budget_kg()["off_map"] == 0
    else:
        # Half a metre a second carries oil 21.6 km in 12 h: the 15 km up the channel within the episode.
        assert beyond > run.released / 4


def test_a_boat_lays_its_boom_across_its_last_heading_centred_on_it():
    env = gym.make("pelagrin/SpillResponse-Protect-v0").unwrapped
    observation, _ = env.reset(seed=5)
    assert env.action_space.nvec.tolist() == [9, BOOM + 1, BOOM + 1]
    assert not observation["booms"].any()
    observation, *_ = env.step(np.array([0, BOOM, 1]))  # boat 0 lays before it has moved; boat 1 sails north
    observation, *_ = env.step(np.array([0, 0, BOOM]))
    # Boat 0's boom lies north-south, boat 1's east-west, across its way; both 5 km, centred on the boat.
    for k, across in enumerate([np.array([0.0, 1.0]), np.array([1.0, 0.0])]):
        ends = observation["booms"][k].astype(np.float64).reshape(2, 2)
        centre = observation["boats"][k].astype(np.float64)
        assert np.allclose(np.sort(ends, axis=0), centre + np.outer([-2500.0, 2500.0], across), atol=0.05)


def test_a_laid_boom_is_drawn_on_both_panels():
    env = gym.make("pelagrin/SpillResponse-Protect-v0", render_mode="rgb_array").unwrapped
    env.reset(seed=5)
    env.step(np.array([0, 0, 0]))
    before = env.render()
    env.step(np.array([0, BOOM, 0]))  # nobody moves: only the boom is new
    after = env.render()
    black = [(frame == 0).all(axis=2) for frame in (before, after)]
    half = before.shape[1] // 2
    for panel in (slice(0, half), slice(half, None)):
        assert black[1][:, panel].sum() > black[0][:, panel].sum() + 20  # 5 km of line, a few pixels wide
