"""Stranding: which particles strand and when, on a channel whose times can be worked out by hand, and a
stranding reset that leaves everything but the stranded particles as it was."""

from __future__ import annotations

import copy
import pickle

import numpy as np
import pelagrin
import pytest

from pelagrin_spill.oil.stranding import Stranding, coastal_cells, steps_to_strand

# A channel 10 cells long (x) and 3 wide (y): sea at x 0-7, land at x 8-9, so x = 7 is the coast.
WIDTH, HEIGHT = 10, 3
CHANNEL = np.ones((WIDTH, HEIGHT), dtype=np.int32)
CHANNEL[8:, :] = 0
SOURCE = np.array([[1], [1]], dtype=np.int32)
NO_WIND = np.zeros(2)


def current(along_x: float) -> tuple[np.ndarray, np.ndarray]:
    """(v, u): a uniform current along x of ``along_x`` cells per step, (rows, cols) as the simulator takes it."""
    return np.full((HEIGHT, WIDTH), along_x), np.zeros((HEIGHT, WIDTH))


def channel(particles: list[tuple[float, float]], gamma: float = 0.0, flow: float = 0.0, fuel: int = 0):
    sim = pelagrin.pelagrin(CHANNEL, _dt=1.0, _kw=0.0, _kc=1.0, _gamma=gamma, _flow=flow, _number_of_sources=1,
                            _max_contamination_value=100, _source_fuel=fuel, _random_seed=4)  # fmt: skip
    v, u = current(1.0)
    sim.reset(_seed=4, _source_points_pos=SOURCE, _v=v, _u=u, _wind_speed=NO_WIND,
              _contamination_position=np.array(particles, dtype=np.float64).T)  # fmt: skip
    return sim


def test_coast_is_the_sea_touching_land_along_an_edge_or_at_a_corner_and_not_the_map_edge():
    grid = np.ones((5, 4), dtype=np.int32)  # [x, y]
    grid[2, 2] = 0  # one land cell
    grid[4, 0] = 2  # not visitable either: land to the particles
    expected = np.zeros((5, 4), dtype=bool)
    expected[1:4, 1:4] = True  # the 8 neighbours of (2, 2)
    expected[2, 2] = False
    expected[3:5, 0:2] = True  # the neighbours of (4, 0) that lie on the map
    expected[4, 0] = False
    assert np.array_equal(coastal_cells(grid), expected)


@pytest.mark.parametrize(
    ("strand_after_s", "time_step_s", "steps"),
    [(6 * 3600, 1800, 12), (3600, 25 * 60, 3), (600, 3600, 1), (0.3, 0.1, 3)],
    ids=["whole-steps", "rounded-up", "shorter-than-a-step", "inexact-division"],
)
def test_steps_to_strand_are_the_first_whose_time_reaches_the_limit(strand_after_s, time_step_s, steps):
    assert steps_to_strand(strand_after_s, time_step_s) == steps


# One particle at y 1.5, the current 1 cell per step along x: '+' towards the coast, '-' away, '0' none.
# It enters the coast cell x 7 and then stays, held by the land it would enter.
@pytest.mark.parametrize(
    ("start_x", "currents", "stranded_after"),
    [
        (2.5, "++++++++", 7),  # on the coast after step 5, 3 steps there after step 7
        (0.5, "++++++++", None),  # on the coast only after steps 7 and 8
        (6.5, "++-+++", 6),  # the clock starts again after step 3 away: not 4
        (7.5, "000", 3),  # on the coast from the start, which does not count
        (6.5, "0000", None),  # one cell from the coast is not against it
    ],
    ids=["arrives-and-stays", "arrives-too-late", "leaves-and-returns", "still-on-the-coast", "next-to-the-coast"],
)
def test_a_particle_strands_after_the_steps_it_stays_against_the_coast(start_x, currents, stranded_after):
    sim = channel([(start_x, 1.5)])
    stranding = Stranding(CHANNEL, after_steps=3)
    stranded_at = None
    for step, direction in enumerate(currents, start=1):
        sim.update_fields(*current({"+": 1.0, "-": -1.0, "0": 0.0}[direction]))
        sim.step()
        stranded = stranding.after_step(sim, step)
        if stranded.ids.size:
            assert stranded_at is None
            stranded_at = step
            assert stranded.ids.tolist() == [0]
            assert stranded.cells.tolist() == [[7], [1]]
    assert stranded_at == stranded_after
    assert stranding.per_cell.sum() == (0 if stranded_after is None else 1)
    assert stranding.per_cell[7, 1] == (0 if stranded_after is None else 1)


def test_the_step_that_emits_a_particle_on_the_coast_does_not_count_against_it():
    sim = channel([(0.5, 0.5)], flow=1.5, fuel=1)
    sim.reset_with_ids([0], _source_points_pos=np.array([[7], [1]], dtype=np.int32), _v=np.array(sim.v),
                       _u=np.array(sim.u), _wind_speed=NO_WIND, _contamination_position=np.array([[0.5], [0.5]]))
    stranding = Stranding(CHANNEL, after_steps=1)
    sim.step()
    assert np.asarray(sim.contamination_position)[:, 1].tolist() == [7.0, 1.0]  # emitted on the coast
    assert stranding.after_step(sim, 1).ids.size == 0
    sim.step()
    assert stranding.after_step(sim, 2).ids.tolist() == [1]


def test_stranding_takes_out_only_the_particles_that_met_the_rule():
    # Arrivals on the coast after steps 2, 5 and 7 (x 5.5, 2.5, 0.5); x 0.5 at y 0.5 too, so two strand at once.
    sim = channel([(5.5, 0.5), (2.5, 1.5), (0.5, 2.5), (0.5, 0.5)])
    stranding = Stranding(CHANNEL, after_steps=3)
    by_step = {}
    for step in range(1, 11):
        sim.step()
        stranded = stranding.after_step(sim, step)
        if stranded.ids.size:
            by_step[step] = (stranded.ids.tolist(), stranded.cells.tolist())
    assert by_step == {4: ([0], [[7], [0]]), 7: ([1], [[7], [1]]), 9: ([2, 3], [[7, 7], [2, 0]])}
    assert np.asarray(sim.particle_ids).size == 0
    assert np.asarray(sim.contamination_position).shape == (2, 0)
    assert stranding.per_cell[7].tolist() == [2, 1, 1]


def probe(sim, step: int) -> bytes:
    """The simulator's whole state but its particles: both given the same single particle, whose id 0 was
    issued long ago, the snapshot bytes differ only where the generator, fuel, emission account, step
    count or next id to issue do."""
    sim.reset_with_ids([0], _source_points_pos=SOURCE, _v=np.array(sim.v), _u=np.array(sim.u),
                       _wind_speed=np.array(sim.wind_speed), _contamination_position=np.array([[0.5], [0.5]]),
                       _step_count=step)  # fmt: skip
    return pickle.dumps(sim)


def test_a_stranding_reset_leaves_everything_else_as_a_copy_that_did_not_strand():
    # A random walk and emission, so that the generator, fuel and emission account all matter.
    sim = channel([(float(x) + 0.5, 1.5) for x in range(8)], gamma=0.3, flow=0.7, fuel=30)
    stranding = Stranding(CHANNEL, after_steps=2)
    strandings = 0
    issued = set(np.asarray(sim.particle_ids).tolist())
    for step in range(1, 40):
        sim.step()
        fresh = set(np.asarray(sim.particle_ids).tolist()) - issued
        assert all(new > max(issued) for new in fresh)  # never an id given before, stranded ones included
        # The step count carries on through the stranding resets: an emitted particle entered at this step.
        entries = dict(zip(np.asarray(sim.particle_ids).tolist(), np.asarray(sim.entry_steps).tolist()))
        assert {entries[new] for new in fresh} <= {step}
        issued |= fresh
        unstranded = copy.deepcopy(sim)
        stranded = stranding.after_step(sim, step)
        if stranded.ids.size == 0:
            assert pickle.dumps(sim) == pickle.dumps(unstranded)
            continue
        strandings += 1
        ids = np.asarray(unstranded.particle_ids)
        kept = ~np.isin(ids, stranded.ids)
        assert np.array_equal(np.asarray(sim.particle_ids), ids[kept])
        assert np.array_equal(np.asarray(sim.entry_steps), np.asarray(unstranded.entry_steps)[kept])
        positions = np.asarray(unstranded.contamination_position)
        assert np.array_equal(np.asarray(sim.contamination_position), positions[:, kept])
        assert np.array_equal(stranded.cells, np.trunc(positions[:, ~kept]).astype(np.int32))
        assert (stranded.cells[0] == 7).all()
        counts = np.zeros((WIDTH, HEIGHT), dtype=np.int32)
        np.add.at(counts, tuple(np.trunc(positions[:, kept]).astype(int)), 1)
        assert np.array_equal(np.asarray(sim.density), counts)
        for name in ("source_points", "v", "u", "wind_speed"):
            assert np.array_equal(np.asarray(getattr(sim, name)), np.asarray(getattr(unstranded, name)))
        assert probe(copy.deepcopy(sim), step) == probe(unstranded, step)
    assert strandings >= 3
