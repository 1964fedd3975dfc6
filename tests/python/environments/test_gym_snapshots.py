"""An environment cloned or pickled mid-episode goes on exactly as the original."""

from __future__ import annotations

import copy
import pickle

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from pelagrin_gym import ENV_ID, SpillSurvey  # noqa: E402

CLONES = {
    "deepcopy": copy.deepcopy,
    "copy": copy.copy,
    "pickle": lambda env: pickle.loads(pickle.dumps(env)),
}


def _equal(a, b) -> bool:
    if isinstance(a, (dict, tuple, list)):
        items = a.items() if isinstance(a, dict) else enumerate(a)
        return type(a) is type(b) and len(a) == len(b) and all(_equal(v, b[k]) for k, v in items)
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)
    return type(a) is type(b) and a == b


def _roll_out(env, actions):
    return [(*env.step(action), env.render()) for action in actions]


@pytest.mark.parametrize("clone", CLONES.values(), ids=CLONES.keys())
@pytest.mark.parametrize("observe", ["full", "partial"])
def test_a_clone_made_mid_episode_rolls_out_like_the_original(clone, observe, cove_grid):
    env = SpillSurvey(cove_grid, render_mode="rgb_array", observe=observe, source_fuel=300, gamma=0.8)
    env.reset(seed=5)
    env.action_space.seed(1)
    for _ in range(6):
        env.step(env.action_space.sample())
    twin = clone(env)
    assert twin.simulator is not env.simulator
    actions = [env.action_space.sample() for _ in range(30)]
    # The clone first: were anything shared, the original's roll-out would differ.
    theirs = _roll_out(twin, actions)
    ours = _roll_out(env, actions)
    assert _equal(theirs, ours)
    assert any(step[1] != 0 for step in ours)  # the roll-out sensed oil
    # The environments' own streams were copied too: the next episodes match.
    assert _equal(twin.reset()[0], env.reset()[0])


def test_a_registered_environment_clones_through_its_wrappers(cove_grid):
    env = gym.make(ENV_ID, map=cove_grid, source_fuel=200)
    env.reset(seed=2)
    for _ in range(4):
        env.step(env.action_space.sample())
    twin = copy.deepcopy(env)
    actions = [env.action_space.sample() for _ in range(10)]
    assert _equal(_roll_out(twin, actions), _roll_out(env, actions))


def test_the_readmes_look_ahead_example_runs(monkeypatch, tmp_path):
    from pathlib import Path

    readme = (Path(__file__).resolve().parents[3] / "docs" / "tutorial" / "planners.md").read_text()
    section = readme[readme.index("**Look-ahead from a snapshot.**") :]
    code = section[section.index("```python\n") + len("```python\n") : section.index("\n```\n")]
    assert "max_episode_steps=120" in code
    monkeypatch.chdir(tmp_path)
    names: dict = {}
    exec(code.replace("max_episode_steps=120", "max_episode_steps=4"), names)  # noqa: S102 - our own README
    assert names["done"] and names["truncated"]
