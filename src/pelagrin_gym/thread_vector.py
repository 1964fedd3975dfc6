"""A vector environment that steps its environments in a pool of threads.

The simulator's ``step`` and readout run without the interpreter lock, so
environments stepped in different threads run their native work at the same
time, which a process pool gets only by copying observations between processes.

ThreadVectorEnv behaves as Gymnasium's ``SyncVectorEnv`` to the bit: same
construction, same spaces, same seeding, same three autoreset modes, same
infos in the same key order. It inherits everything but ``reset`` and
``step``; those split the work of every environment into contiguous blocks,
one per thread, and merge the results in environment order afterwards. Each
environment is only ever touched by one thread, and all random state lives in
the environments, so the order in which threads finish changes nothing.

Batching the observations is work in proportion to the map (every layer of
every environment is copied), so each thread also writes the rows of its own
environments into the batch. With ``copy=True`` the batch is a new set of
arrays every call, which is what the copy SyncVectorEnv makes of its buffer.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from copy import deepcopy
from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium import spaces
from gymnasium.envs.registration import EnvSpec, VectorizeMode
from gymnasium.vector import AutoresetMode, SyncVectorEnv
from gymnasium.vector.utils import concatenate, create_empty_array, iterate
from gymnasium.wrappers import TimeLimit

from pelagrin_gym.registration import VECTOR_ENTRY_POINT


class ThreadVectorEnv(SyncVectorEnv):
    """``SyncVectorEnv`` whose environments run in ``num_threads`` threads (default: one per usable core)."""

    def __init__(
        self,
        env_fns: Sequence[Callable[[], gym.Env]],
        copy: bool = True,
        observation_mode: str | tuple[gym.Space, gym.Space] = "same",
        autoreset_mode: str | AutoresetMode = AutoresetMode.NEXT_STEP,
        num_threads: int | None = None,
    ) -> None:
        super().__init__(env_fns, copy=copy, observation_mode=observation_mode, autoreset_mode=autoreset_mode)
        if num_threads is None:
            num_threads = _usable_cores()
        if num_threads < 1:
            raise ValueError(f"num_threads must be at least 1, got {num_threads}")
        self.num_threads = min(num_threads, self.num_envs)
        bounds = np.linspace(0, self.num_envs, self.num_threads + 1).round().astype(int)
        self._blocks = [range(bounds[k], bounds[k + 1]) for k in range(self.num_threads)]
        self._pool = ThreadPoolExecutor(self.num_threads, thread_name_prefix="pelagrin-env")

    def _run(self, work: Callable[[int], Any]) -> list[Any]:
        """``work(i)`` for every environment i, in blocks on the pool; results in environment order."""
        if self.num_threads == 1:
            return [work(i) for i in range(self.num_envs)]
        futures = [self._pool.submit(lambda block=block: [work(i) for i in block]) for block in self._blocks]
        # Wait for every block before raising, so no thread still runs an environment.
        outcomes = []
        for future in futures:
            try:
                outcomes.append(future.result())
            except BaseException as error:  # noqa: BLE001 - re-raised below, after the others finish
                outcomes.append(error)
        for outcome in outcomes:
            if isinstance(outcome, BaseException):
                raise outcome
        return [result for block in outcomes for result in block]

    def reset(self, *, seed: int | list[int | None] | None = None, options: dict[str, Any] | None = None):
        seed = _seeds(seed, self.num_envs)

        if options is not None and "reset_mask" in options:
            reset_mask = options.pop("reset_mask")
            _check_reset_mask(reset_mask, self.num_envs)
            self._terminations[reset_mask] = False
            self._truncations[reset_mask] = False
            self._autoreset_envs[reset_mask] = False
        else:
            reset_mask = np.ones(self.num_envs, dtype=np.bool_)
            self._terminations = np.zeros((self.num_envs,), dtype=np.bool_)
            self._truncations = np.zeros((self.num_envs,), dtype=np.bool_)
            self._autoreset_envs = np.zeros((self.num_envs,), dtype=np.bool_)

        batch = self._batch_buffer()

        def reset_one(i: int):
            result = self.envs[i].reset(seed=seed[i], options=options) if reset_mask[i] else None
            self._write_row(batch, i, self._env_obs[i] if result is None else result[0])
            return result

        infos: dict[str, Any] = {}
        for i, result in enumerate(self._run(reset_one)):
            if result is not None:
                self._env_obs[i], env_info = result
                infos = self._add_info(infos, env_info, i)
        return self._batched(batch), infos

    def step(self, actions):
        actions = list(iterate(self.action_space, actions))
        if len(actions) != self.num_envs:
            raise ValueError(f"expected {self.num_envs} actions, got {len(actions)}")
        mode = self.autoreset_mode
        if mode == AutoresetMode.DISABLED:
            assert not self._autoreset_envs.any(), f"{self._autoreset_envs=}"
        elif mode not in (AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP):
            raise ValueError(f"Unexpected autoreset mode, {mode}")
        autoreset = self._autoreset_envs.copy()
        batch = self._batch_buffer()

        def step_one(i: int):
            env = self.envs[i]
            final = None
            if mode == AutoresetMode.NEXT_STEP and autoreset[i]:
                obs, info = env.reset()
                reward, terminated, truncated = 0.0, False, False
            else:
                obs, reward, terminated, truncated, info = env.step(actions[i])
                if mode == AutoresetMode.SAME_STEP and (terminated or truncated):
                    final = {"final_obs": obs, "final_info": info}
                    obs, info = env.reset()
            self._write_row(batch, i, obs)
            return obs, reward, terminated, truncated, info, final

        infos: dict[str, Any] = {}
        for i, (obs, reward, terminated, truncated, info, final) in enumerate(self._run(step_one)):
            self._env_obs[i] = obs
            self._rewards[i] = reward
            self._terminations[i] = terminated
            self._truncations[i] = truncated
            if final is not None:
                infos = self._add_info(infos, final, i)
            infos = self._add_info(infos, info, i)

        self._autoreset_envs = np.logical_or(self._terminations, self._truncations)
        return (
            self._batched(batch),
            np.copy(self._rewards),
            np.copy(self._terminations),
            np.copy(self._truncations),
            infos,
        )

    def _batch_buffer(self):
        """Where this call's observations go: new arrays with ``copy``, else the one buffer."""
        if not self._rows_writable:
            return None
        if self.copy:
            return create_empty_array(self.single_observation_space, n=self.num_envs, fn=np.empty)
        return self._observations

    def _write_row(self, batch, i: int, observation) -> None:
        if batch is not None:
            _write_row(self.single_observation_space, batch, i, observation)

    def _batched(self, batch):
        if batch is None:  # a space whose batch is not a set of arrays: SyncVectorEnv's way
            self._observations = concatenate(self.single_observation_space, self._env_obs, self._observations)
            return deepcopy(self._observations) if self.copy else self._observations
        self._observations = batch
        # SyncVectorEnv hands out a new dict (or tuple) around its arrays every call.
        return _shallow_copy(batch)

    @property
    def _rows_writable(self) -> bool:
        return _is_array_space(self.single_observation_space) and isinstance(self.observation_mode, str)

    def close_extras(self, **kwargs: Any) -> None:
        self._pool.shutdown(wait=True)
        super().close_extras(**kwargs)

    def __repr__(self) -> str:
        return f"ThreadVectorEnv(num_envs={self.num_envs}, num_threads={self.num_threads})"


def _usable_cores() -> int:
    # The cores this process may run on, which a container or taskset can make fewer than the machine's.
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


_ARRAY_SPACES = (spaces.Box, spaces.Discrete, spaces.MultiDiscrete, spaces.MultiBinary)


def _is_array_space(space) -> bool:
    """Spaces whose batch is arrays (or a dict or tuple of them) with one row per environment."""
    if isinstance(space, spaces.Dict):
        return all(_is_array_space(s) for s in space.values())
    if isinstance(space, spaces.Tuple):
        return all(_is_array_space(s) for s in space.spaces)
    return isinstance(space, _ARRAY_SPACES)


def _write_row(space, batch, i: int, observation) -> None:
    if isinstance(space, spaces.Dict):
        for key, subspace in space.items():
            _write_row(subspace, batch[key], i, observation[key])
    elif isinstance(space, spaces.Tuple):
        for subspace, part, item in zip(space.spaces, batch, observation, strict=True):
            _write_row(subspace, part, i, item)
    else:
        batch[i] = observation


def _shallow_copy(batch):
    if isinstance(batch, dict):
        return {key: _shallow_copy(value) for key, value in batch.items()}
    if isinstance(batch, tuple):
        return tuple(_shallow_copy(value) for value in batch)
    return batch


def _seeds(seed: int | list[int | None] | None, num_envs: int) -> list[int | None]:
    """Every environment's seed, as SyncVectorEnv spreads them: one each, or consecutive from one."""
    if seed is None:
        return [None for _ in range(num_envs)]
    if isinstance(seed, int):
        return [seed + i for i in range(num_envs)]
    if len(seed) != num_envs:
        raise ValueError(f"If seeds are passed as a list the length must match num_envs={num_envs} but got length={len(seed)}.")
    return list(seed)


def _check_reset_mask(reset_mask, num_envs: int) -> None:
    # The same checks, in the same order and words, as SyncVectorEnv makes.
    if not isinstance(reset_mask, np.ndarray):
        raise TypeError(f"`options['reset_mask']` must be a numpy array, got {type(reset_mask)}")
    if reset_mask.shape != (num_envs,):
        raise ValueError(f"`options['reset_mask']` must have shape `({num_envs},)`, got {reset_mask.shape}")
    if reset_mask.dtype != np.bool_:
        raise TypeError(f"`options['reset_mask']` must have `dtype=np.bool_`, got {reset_mask.dtype}")
    if not np.any(reset_mask):
        raise ValueError(
            f"`options['reset_mask']` must contain a boolean array with at least one True value, got reset_mask={reset_mask}"
        )


def make_thread_vector_env(
    num_envs: int = 1,
    max_episode_steps: int | None = None,
    *,
    num_threads: int | None = None,
    copy: bool = True,
    autoreset_mode: str | AutoresetMode = AutoresetMode.NEXT_STEP,
    **env_kwargs: Any,
) -> ThreadVectorEnv:
    """Vector entry point of the registered environments: ``gym.make_vec(id, num_envs, **kwargs)``.

    Gymnasium gives it the registered ``EnvSpec.max_episode_steps`` (or the one given to
    ``make_vec``), which ends every episode through ``TimeLimit`` as ``gym.make``
    does. Gymnasium refuses ``vector_kwargs`` and ``wrappers`` for a vector entry
    point before calling it; the vector environment's own options come here as
    keywords instead (``num_threads``, ``copy``, ``autoreset_mode``), and
    ``pelagrin_gym.make_vec`` takes both of Gymnasium's arguments.
    """
    from pelagrin_gym.survey_env import SpillSurvey

    def make_one() -> gym.Env:
        env = SpillSurvey(**env_kwargs)
        return env if max_episode_steps is None else TimeLimit(env, max_episode_steps)

    return ThreadVectorEnv([make_one] * num_envs, copy=copy, autoreset_mode=autoreset_mode, num_threads=num_threads)


def make_vec(
    id: str | EnvSpec,  # noqa: A002 - Gymnasium's name
    num_envs: int = 1,
    vectorization_mode: str | VectorizeMode | None = None,
    vector_kwargs: dict[str, Any] | None = None,
    wrappers: Sequence[Callable[[gym.Env], gym.Wrapper]] | None = None,
    **kwargs: Any,
) -> gym.vector.VectorEnv:
    """``gym.make_vec`` that also takes ``vector_kwargs`` and ``wrappers`` for the registered environments.

    Where an environment registers a vector entry point, Gymnasium's
    ``make_vec`` refuses both in its default mode. Here the default mode with
    ``vector_kwargs`` alone gives them to the native batch the entry point
    makes (``autoreset_mode``, ``copy``, ``num_threads``); with wrappers, which
    may change anything of an environment, it builds a ``ThreadVectorEnv`` of the environments ``gym.make`` makes
    (the registered episode length or ``max_episode_steps`` in ``kwargs``, then the
    wrappers in order), as Gymnasium's sync mode does, with ``vector_kwargs``
    given to its constructor (``autoreset_mode``, ``copy``, ``num_threads``...).
    Every other call is Gymnasium's own.
    """
    spec = gym.spec(id) if isinstance(id, str) else id
    if vectorization_mode is None:
        mode = VectorizeMode.SYNC if spec.vector_entry_point is None else VectorizeMode.VECTOR_ENTRY_POINT
    else:
        mode = VectorizeMode(vectorization_mode)
    ours = mode == VectorizeMode.VECTOR_ENTRY_POINT and spec.vector_entry_point == VECTOR_ENTRY_POINT
    if not (ours and (vector_kwargs or wrappers)):
        return gym.make_vec(id, num_envs, vectorization_mode, vector_kwargs, wrappers, **kwargs)
    if not wrappers:
        return gym.make_vec(id, num_envs, vectorization_mode, **kwargs, **vector_kwargs)

    def make_one() -> gym.Env:
        env = gym.make(spec, **kwargs)
        for wrapper in wrappers or ():
            env = wrapper(env)
        return env

    envs = ThreadVectorEnv([make_one] * num_envs, **(vector_kwargs or {}))
    recorded = dataclasses.replace(spec, kwargs={**spec.kwargs, **kwargs, "num_envs": num_envs})
    recorded.kwargs.update(vectorization_mode=VectorizeMode.VECTOR_ENTRY_POINT.value)
    if vector_kwargs:
        recorded.kwargs["vector_kwargs"] = vector_kwargs
    if wrappers:
        recorded.kwargs["wrappers"] = wrappers
    envs.unwrapped.spec = recorded
    return envs
