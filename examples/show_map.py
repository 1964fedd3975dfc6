"""Load a map, start a seeded scenario, run a few steps and print the state."""

import sys
from pathlib import Path

import numpy as np

import pelagrin

map_path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "maps" / "small_bay.csv"
sim = pelagrin.pelagrin(str(map_path), _dt=1.0, _flow=2.0, _random_seed=7)
print(f"pelagrin {pelagrin.__version__}: map {map_path.name}, index grids of shape {sim.x.shape}")
sim.reset()
print("sources (x, y):", sim.source_points.T.tolist())
print("wind:", np.round(sim.wind_speed, 3).tolist())
for _ in range(20):
    sim.step()
print("particles afloat after 20 steps:", sim.contamination_position.shape[1])
print("counts per cell (x down, y across):")
print(sim.density)
