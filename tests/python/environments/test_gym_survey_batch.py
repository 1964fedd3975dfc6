"""The native batch of SpillSurvey environments gives exactly what SyncVectorEnv gives over the same environments."""

from __future__ import annotations

from copy import deepcopy

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import data_equivalence  # noqa: E402
from gymnasium.vector import AutoresetMode, SyncVectorEnv  # noqa: E402
from vector_records import key_order, recorded  # noqa: E402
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
    return recorded(envs, mode, steps, [3, 5, 9, 11])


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
        assert key_order(mine[-1]) == key_order(theirs[-1]), f"infos of call {index} are in another order"
    steps = [r for r in expected if len(r) == 5]
    assert np.any([r[2] for r in steps]) and np.any([r[3] & ~r[2] for r in steps])  # both ends of an episode seen


@pytest.mark.parametrize("env_id", ["pelagrin/SpillSurvey-Small-4Drones-v0", "pelagrin/SpillSurvey-v0"])
def test_registered_variants_over_whole_episodes_give_what_sync_gives(env_id):
    """Episodes of the registered length (100 and 200 steps) and the next ones begun, same-step resets."""
    steps = gym.spec(env_id).max_episode_steps + 30
    runs = []
    same_step = {"autoreset_mode": AutoresetMode.SAME_STEP}
    for envs in (gym.make_vec(env_id, 2, "sync", vector_kwargs=same_step), gym.make_vec(env_id, 2, **same_step)):
        envs.action_space.seed(5)
        shown = [deepcopy(envs.reset(seed=[2, 8]))]
        shown += [deepcopy(envs.step(envs.action_space.sample())) for _ in range(steps)]
        envs.close()
        runs.append(shown)
    assert data_equivalence(runs[1], runs[0], exact=True)
    assert isinstance(envs, SurveyVectorEnv)
    assert np.logical_or.reduce([r[2] | r[3] for r in runs[0][1:]]).all()  # every episode ended, the next went on


def test_without_copy_the_batch_writes_one_buffer(cove_grid):
    shared = SurveyVectorEnv(2, LIMIT, copy=False, num_threads=2, map=cove_grid)
    first, _ = shared.reset(seed=1)
    second = shared.step(shared.action_space.sample())[0]
    assert second["sensed_density"] is first["sensed_density"]


@pytest.mark.parametrize("observation_format", ["dict", "image"])
def test_with_copy_what_the_caller_holds_never_changes(cove_grid, observation_format):
    """Batches the caller let go are written again; one it holds in any way (the batch,
    one of its arrays, a view of one) is never touched."""
    envs = SurveyVectorEnv(2, LIMIT, num_threads=2, map=cove_grid, observation_format=observation_format)
    envs.action_space.seed(0)
    held = {"batch": envs.reset(seed=1)[0]}
    step = envs.step(envs.action_space.sample())[0]
    held["array"] = step["sensed_density"] if observation_format == "dict" else step
    step = envs.step(envs.action_space.sample())[0]
    held["view"] = (step["steps_since_sensed"] if observation_format == "dict" else step)[1, 2:]
    del step
    kept = deepcopy(held)
    handed_out = set()
    for _ in range(12):
        handed_out.add(id(envs.step(envs.action_space.sample())[0]))
    assert data_equivalence(held, kept, exact=True)
    assert len(handed_out) < 12  # batches let go were written again


@pytest.mark.parametrize(
    ("actions", "error"),
    [
        (np.full((2, 2), 5), "move codes lie in"),  # diagonals without diagonal moves
        (np.full((2, 2), -1), "move codes lie in"),
        (np.zeros((2, 3), dtype=int), "integer move codes"),
        (np.zeros((2, 2)), "integer move codes"),  # floats
    ],
    ids=["diagonal", "negative", "too-many-drones", "floats"],
)
def test_a_bad_action_is_refused_before_any_environment_moves(cove_grid, actions, error):
    envs = SurveyVectorEnv(2, LIMIT, num_threads=2, map=cove_grid)
    before = deepcopy(envs.reset(seed=4)[0])
    with pytest.raises(ValueError, match=error):
        envs.step(actions)
    # Nothing moved: the next good step is the one a fresh batch takes from the same reset.
    fresh = SurveyVectorEnv(2, LIMIT, num_threads=2, map=cove_grid)
    assert data_equivalence(fresh.reset(seed=4)[0], before, exact=True)
    assert data_equivalence(envs.step(np.ones((2, 2), int)), fresh.step(np.ones((2, 2), int)), exact=True)


def test_make_vec_gives_the_batch_its_vector_keywords():
    envs = pelagrin_gym.make_vec(
        "pelagrin/SpillSurvey-Small-v0", 3, vector_kwargs={"autoreset_mode": AutoresetMode.SAME_STEP, "num_threads": 2}
    )
    assert isinstance(envs, SurveyVectorEnv) and envs.num_threads == 2
    assert envs.metadata["autoreset_mode"] == AutoresetMode.SAME_STEP
    envs.close()


def test_stepping_before_reset_is_refused(cove_grid):
    with pytest.raises(RuntimeError, match="reset"):
        SurveyVectorEnv(2, map=cove_grid).step(np.zeros((2, 2), dtype=int))


def test_the_environments_read_back_as_the_sync_ones_for_rendering_and_attributes(cove_grid):
    kwargs = {"map": cove_grid, "render_mode": "rgb_array", "source_fuel": 12}
    sync = SyncVectorEnv([lambda: TimeLimit(SpillSurvey(**kwargs), LIMIT)] * 2)
    batch = SurveyVectorEnv(2, LIMIT, num_threads=2, **kwargs)
    for envs in (sync, batch):
        envs.reset(seed=6)
    for action in np.random.default_rng(2).integers(0, 5, size=(12, 2, 2)):
        sync.step(action)
        batch.step(action)
    for name in ("elapsed_steps", "particles_afloat"):
        assert batch.get_attr(name) == sync.get_attr(name)
    assert [env._ledger.__dict__ for env in batch.envs] == [env.unwrapped._ledger.__dict__ for env in sync.envs]
    for frame, expected in zip(batch.render(), sync.render(), strict=True):
        np.testing.assert_array_equal(frame, expected)


def test_the_stable_baselines3_adapter_steps_as_dummy_vec_env():
    pytest.importorskip("stable_baselines3")
    from stable_baselines3.common.vec_env import DummyVecEnv

    from pelagrin_gym.sb3_vector import SurveyVectorAdapter

    small = "pelagrin/SpillSurvey-Small-v0"
    runs = []
    kwargs = gym.spec(small).kwargs
    for envs in (DummyVecEnv([lambda: gym.make(small, max_episode_steps=5)] * 3), SurveyVectorAdapter(3, 5, **kwargs)):
        envs.seed(11)
        envs.action_space.seed(3)
        shown = [envs.reset(), list(envs.reset_infos)]
        for _ in range(12):
            shown.append(envs.step(np.stack([envs.action_space.sample() for _ in range(3)])))
            shown.append(list(envs.reset_infos))
        envs.close()
        runs.append(shown)
    assert data_equivalence(_plain(runs[1]), _plain(runs[0]), exact=True)
    assert np.array([step[2] for step in runs[0][2::2]]).any()  # episodes ended and restarted


def _plain(value):
    """stable-baselines3's ordered dicts as plain ones, whose equality ignores nothing else."""
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(_plain(item) for item in value)
    return value
