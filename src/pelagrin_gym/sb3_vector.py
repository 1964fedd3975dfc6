"""The vector environments under stable-baselines3's vector interface.

stable-baselines3 brings its own vector interface (``VecEnv``: ``step_async``
and ``step_wait``, a list of infos, the last observation of an episode in
``info["terminal_observation"]``, ``info["TimeLimit.truncated"]``, seeds set by
``seed`` and used at the next ``reset``). ``VectorAdapter`` gives that
interface to a Gymnasium vector environment in the same-step autoreset mode,
which is the mode whose results map onto it one to one: ``SurveyVectorAdapter``
to the native batch of SpillSurvey environments (``SurveyVectorEnv``),
``ThreadVectorAdapter`` to a ``ThreadVectorEnv`` of any environments. It returns what
stable-baselines3's ``DummyVecEnv`` returns for the same environments, seeds
and actions (rewards as float32, as DummyVecEnv keeps them).

Needs the extra: ``pip install 'pelagrin[train]'``.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium.vector import AutoresetMode
from stable_baselines3.common import env_util
from stable_baselines3.common.vec_env.base_vec_env import VecEnv, VecEnvIndices

from pelagrin_gym.survey_vector import SurveyVectorEnv
from pelagrin_gym.thread_vector import ThreadVectorEnv


class VectorAdapter(VecEnv):
    """A stable-baselines3 ``VecEnv`` over ``vector``, a same-step vector environment that lists its ``envs``."""

    def __init__(self, vector: ThreadVectorEnv | SurveyVectorEnv) -> None:
        if vector.autoreset_mode != AutoresetMode.SAME_STEP:
            raise ValueError(f"the adapter needs the same-step autoreset mode, got {vector.autoreset_mode}")
        self.vector = vector
        first = self.vector.envs[0]
        super().__init__(vector.num_envs, first.observation_space, first.action_space)
        self.metadata = first.metadata
        self._actions: np.ndarray | None = None

    @property
    def envs(self) -> list[gym.Env]:
        return self.vector.envs

    def reset(self):
        options = self._options[0] if self._options else {}
        if any(o != options for o in self._options):
            raise ValueError("the vector environment resets all its environments with the same options")
        observation, infos = self.vector.reset(seed=list(self._seeds), options=options or None)
        self.reset_infos = _split(infos, self.num_envs)
        self._reset_seeds()
        self._reset_options()
        return observation

    def step_async(self, actions: np.ndarray) -> None:
        self._actions = actions

    def step_wait(self):
        observation, rewards, terminated, truncated, infos = self.vector.step(self._actions)
        dones = terminated | truncated
        after = _split(infos, self.num_envs)
        finals = _split(infos["final_info"], self.num_envs) if "final_info" in infos else None
        step_infos = []
        for i in range(self.num_envs):
            if dones[i]:
                # What the last step said, and the observation it ended on; the reset's info is kept apart.
                info = finals[i]
                info["terminal_observation"] = infos["final_obs"][i]
                self.reset_infos[i] = after[i]
            else:
                info = after[i]
            info["TimeLimit.truncated"] = bool(truncated[i] and not terminated[i])
            step_infos.append(info)
        return observation, rewards.astype(np.float32), dones, step_infos

    def close(self) -> None:
        self.vector.close()

    def get_images(self) -> Sequence[np.ndarray | None]:
        return [env.render() for env in self.envs]

    def get_attr(self, attr_name: str, indices: VecEnvIndices = None) -> list[Any]:
        return [env.get_wrapper_attr(attr_name) for env in self._targets(indices)]

    def set_attr(self, attr_name: str, value: Any, indices: VecEnvIndices = None) -> None:
        for env in self._targets(indices):
            setattr(env, attr_name, value)

    def env_method(self, method_name: str, *method_args, indices: VecEnvIndices = None, **method_kwargs) -> list[Any]:
        return [env.get_wrapper_attr(method_name)(*method_args, **method_kwargs) for env in self._targets(indices)]

    def env_is_wrapped(self, wrapper_class: type[gym.Wrapper], indices: VecEnvIndices = None) -> list[bool]:
        return [env_util.is_wrapped(env, wrapper_class) for env in self._targets(indices)]

    def _targets(self, indices: VecEnvIndices) -> list[gym.Env]:
        return [self.envs[i] for i in self._get_indices(indices)]


class ThreadVectorAdapter(VectorAdapter):
    """The environments ``env_fns`` make, stepped in threads."""

    def __init__(self, env_fns: Sequence[Callable[[], gym.Env]], num_threads: int | None = None) -> None:
        super().__init__(ThreadVectorEnv(env_fns, autoreset_mode=AutoresetMode.SAME_STEP, num_threads=num_threads))


class SurveyVectorAdapter(VectorAdapter):
    """``num_envs`` SpillSurvey environments of ``env_kwargs``, stepped in the native batch.

    ``max_episode_steps`` truncates the episodes as ``TimeLimit`` would (the
    registered ids' lengths are in ``registration.variants``).
    """

    def __init__(
        self, num_envs: int, max_episode_steps: int | None = None, num_threads: int | None = None, **env_kwargs: Any
    ) -> None:
        vector = SurveyVectorEnv(
            num_envs, max_episode_steps, autoreset_mode=AutoresetMode.SAME_STEP, num_threads=num_threads, **env_kwargs
        )
        super().__init__(vector)


def _split(infos: dict[str, Any], count: int) -> list[dict[str, Any]]:
    """Gymnasium's batched infos (values by key, with a mask ``_key``) as one dict per environment."""
    split: list[dict[str, Any]] = [{} for _ in range(count)]
    for key, values in infos.items():
        if key.startswith("_") or key in ("final_obs", "final_info"):
            continue
        mask = infos.get("_" + key, np.ones(count, dtype=bool))
        nested = _split(values, count) if isinstance(values, dict) else None
        for i in np.flatnonzero(mask):
            # NumPy scalars back to Python's, as the environment gave them.
            value = nested[i] if nested is not None else values[i]
            split[i][key] = value.item() if isinstance(value, np.generic) else value
    return split
