"""The thread-pool vector environment gives exactly what SyncVectorEnv gives."""

from __future__ import annotations

from copy import deepcopy
from functools import partial

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import data_equivalence  # noqa: E402
from gymnasium.vector import AutoresetMode, SyncVectorEnv  # noqa: E402
from vector_records import key_order, recorded  # noqa: E402

from pelagrin_gym import SpillSurvey, ThreadVectorEnv  # noqa: E402


def _factories(grid, observe):
    if observe == "full":
        # Episodes of 3, 4 and 5 steps, so the environments reset at different steps.
        return [partial(SpillSurvey, grid, observe="full", max_episode_steps=n, source_fuel=40) for n in (3, 4, 5)]
    return [partial(SpillSurvey, grid, max_episode_steps=4, source_fuel=40)] * 3


def _record(envs, mode, steps=13):
    return recorded(envs, mode, steps, [3, 5, 9])


@pytest.mark.parametrize(
    ("mode", "observe", "copy"),
    [(mode, observe, True) for mode in AutoresetMode for observe in ("partial", "full")]
    + [(AutoresetMode.NEXT_STEP, "partial", False)],
    ids=lambda value: value.value if isinstance(value, AutoresetMode) else ({True: "copy", False: "buffer"}.get(value, value)),
)
def test_threads_give_exactly_what_sync_gives_across_autoresets(cove_grid, mode, observe, copy):
    factories = _factories(cove_grid, observe)
    expected = _record(SyncVectorEnv(factories, autoreset_mode=mode, copy=copy), mode)
    threaded = ThreadVectorEnv(factories, autoreset_mode=mode, copy=copy, num_threads=2)
    assert threaded.metadata["autoreset_mode"] == mode
    got = _record(threaded, mode)
    assert len(got) == len(expected)
    for index, (mine, theirs) in enumerate(zip(got, expected)):
        assert data_equivalence(mine, theirs, exact=True), f"call {index} differs"
        assert key_order(mine[-1]) == key_order(theirs[-1]), f"infos of call {index} are in another order"
    ended = np.logical_or.reduce([r[2] | r[3] for r in expected if len(r) == 5])
    assert ended.all()  # every environment went through an end of episode


def test_a_failing_environment_raises_after_the_others_have_finished(cove_grid):
    envs = ThreadVectorEnv([partial(SpillSurvey, cove_grid)] * 4, num_threads=2)
    envs.reset(seed=0)
    with pytest.raises(ValueError, match="move codes"):
        envs.step(np.array([[0, 0], [0, 0], [0, 9], [0, 0]]))
    envs.close()
    assert repr(envs) == "ThreadVectorEnv(num_envs=4, num_threads=2)"


def test_returned_observations_are_the_callers_unless_copy_is_off(cove_grid):
    factories = [partial(SpillSurvey, cove_grid)] * 2
    copied = ThreadVectorEnv(factories, num_threads=2)
    first, _ = copied.reset(seed=0)
    kept = deepcopy(first)
    copied.step(copied.action_space.sample())
    assert data_equivalence(first, kept, exact=True)
    shared = ThreadVectorEnv(factories, copy=False, num_threads=2)
    before, _ = shared.reset(seed=0)
    after, *_ = shared.step(shared.action_space.sample())
    assert all(before[key] is after[key] for key in after)  # SyncVectorEnv's buffer, reused
    copied.close()
    shared.close()
