"""Maps without cells (no column, no row, or neither): no position lies on them, so
a reset refuses every particle it is given, and whatever it accepts steps and
reads out safely."""

import pickle

import numpy as np
import pytest

import pelagrin

EMPTY_SHAPES = [(0, 0), (0, 5), (5, 0)]


@pytest.mark.parametrize("shape", EMPTY_SHAPES)
@pytest.mark.parametrize("position", [(-0.5, -0.5), (-0.999, 0.0), (0.0, 0.0), (0.5, -0.25)])
def test_no_position_lies_on_a_map_without_cells(shape, position, capfd):
    sim = pelagrin.pelagrin(np.zeros(shape, dtype=np.int32), _number_of_sources=0, _random_seed=1)
    message = f"bad contamination position {position[0]:g},{position[1]:g} of particle 0 is outside the map"
    with pytest.raises(RuntimeError) as refusal:
        sim.reset(_contamination_position=[[position[0]], [position[1]]])
    assert str(refusal.value) == message
    assert capfd.readouterr().out == message + "\n"
    with pytest.raises(RuntimeError) as refusal:
        sim.reset_with_ids([4], _contamination_position=[[position[0]], [position[1]]])
    assert str(refusal.value) == message
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()  # the refused resets left it unstarted
    sim.reset()
    added = f"bad added particle position {position[0]:g},{position[1]:g} of particle 0 is outside the map"
    with pytest.raises(RuntimeError) as refusal:
        sim.add_particles([[position[0]], [position[1]]])
    assert str(refusal.value) == added


@pytest.mark.parametrize("shape", EMPTY_SHAPES)
def test_a_scenario_without_particles_steps_reads_out_and_copies(shape):
    sim = pelagrin.pelagrin(np.zeros(shape, dtype=np.int32), _number_of_sources=0, _random_seed=1)
    sim.reset(2)
    for _ in range(3):
        sim.step()
    assert sim.contamination_position.shape == (2, 0)
    assert sim.density.shape == shape
    assert sim.get_normalized_density().shape == shape
    twin = pickle.loads(pickle.dumps(sim))
    twin.step()
    assert twin.density.shape == shape


@pytest.mark.parametrize("shape", EMPTY_SHAPES)
def test_sources_cannot_be_placed_on_a_map_without_cells(shape):
    sim = pelagrin.pelagrin(np.zeros(shape, dtype=np.int32), _number_of_sources=1, _random_seed=1)
    with pytest.raises(RuntimeError, match="^bad source point position 0,0 is out of bounds$"):
        sim.reset(_source_points_pos=[[0], [0]])
    with pytest.raises(RuntimeError, match="^cannot draw 1 source points: the map has no visitable cell$"):
        sim.reset()
