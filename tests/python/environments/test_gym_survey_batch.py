"""The native batch of SpillSurvey environments gives exactly what SyncVectorEnv gives over the same environments."""

from __future__ import annotations

from copy import deepcopy

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import data_equivalence  # noqa: E402
from gymnasium.vector import AutoresetMode, SyncVectorEnv  # noqa: E402
from gymnasium.wrappers import TimeLimit  # noqa: E402

import pelagrin_gym  # noqa: E402, F401 - registers the environments
from pelagrin_gym import SpillSurvey, SurveyVectorEnv  # noqa: E402

LIMIT = 9
# Layouts that take every path of the batch: each observation layout, overlapping
# footprints (three drones) and footprints of more than 128 cells, the smoothed
# density, a fuel replay whose time step is too long for its counted loop.
LAYOUTS = {
    "partial": {},
    "full": {"observe": "full", "footprint_radius": 5},
    "image": {"observation_format": "image", "drones": 3, "diagonal_moves": True, "revisit_window": 2},
    "image-full": {"observation_format": "image", "observe": "full", "gaussian": True, "dt": 2.0, "flow": 0.7},
    "two-substeps": {"simulator_steps": 2, "move_cost": 0.3, "staleness_cap": 3},
}


def _record(envs, mode, steps=40):
    """Everything the vector environment returns over a seeded run, with its infos' key order."""
    envs.action_space.seed(7)
    shown = [deepcopy(envs.reset(seed=[3, 5, 9, 11]))]
    for _ in range(steps):
        result = envs.step(envs.action_space.sample())
        shown.append(deepcopy(result))
        done = np.logical_or(result[2], result[3])
        if mode == AutoresetMode.DISABLED and done.any():
            shown.append(deepcopy(envs.reset(options={"reset_mask": done})))
    shown.append(deepcopy(envs.reset(seed=21)))
    envs.close()
    return shown


def _key_order(info):
    return [(key, _key_order(value)) for key, value in info.items()] if isinstance(info, dict) else None


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("mode", list(AutoresetMode), ids=lambda mode: mode.value)
def test_the_batch_gives_exactly_what_sync_gives_across_autoresets(cove_grid, mode, layout):
    # Little fuel and a strong wind to the south: some episodes end with the oil
    # gone off the map, the others at the time limit.
    kwargs = {"map": cove_grid, "source_fuel": 12, "wind": (0.0, -3.0), **LAYOUTS[layout]}
    expected = _record(SyncVectorEnv([lambda: TimeLimit(SpillSurvey(**kwargs), LIMIT)] * 4, autoreset_mode=mode), mode)
    batch = SurveyVectorEnv(4, LIMIT, autoreset_mode=mode, num_threads=3, **kwargs)
    assert batch.metadata["autoreset_mode"] == mode
    got = _record(batch, mode)
    assert len(got) == len(expected)
    for index, (mine, theirs) in enumerate(zip(got, expected, strict=True)):
        assert data_equivalence(mine, theirs, exact=True), f"call {index} differs"
        assert _key_order(mine[-1]) == _key_order(theirs[-1]), f"infos of call {index} are in another order"
    steps = [r for r in expected if len(r) == 5]
    assert np.any([r[2] for r in steps]) and np.any([r[3] & ~r[2] for r in steps])  # both ends of an episode seen
