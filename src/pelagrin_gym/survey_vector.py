"""N SpillSurvey environments stepped in one native call: the vector environment ``make_vec`` returns.

A step of one environment is a few microseconds of simulator and a great
many of interpreter (the drones' moves, the footprints, the sensing, the
reward, the observation, the wrappers). Here the module's ``SurveyBatch``
does all of it for every environment at once, on a pool of threads and
without the interpreter lock, writing the rewards and the observation rows
straight into the batch's arrays.

Each environment keeps its ``SpillSurvey``. A reset draws the episode from
its ``np_random`` as its own ``reset`` does (``SpillSurvey.draw_episode``: the
simulator's seed, the sources, the drones' cells), the batch builds and
resets the new simulators on its threads and takes them over, with the
drones' positions and the sensing record living in arrays the environment
and the batch share. The results are so
the bits of Gymnasium's ``SyncVectorEnv`` over the same environments (wrapped
in ``TimeLimit`` when ``max_episode_steps`` is given), in all three autoreset
modes, with the same infos in the same key order.

The environments in ``envs`` are brought up to date whenever they are read
(the density, the step count, the fuel replay, the covered cells), for rendering and for
attribute reads; stepping or resetting one of them directly would take it
away from the batch.
"""

from __future__ import annotations

import sys
from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space, create_empty_array

import pelagrin
from pelagrin_gym.survey_env import SpillSurvey
from pelagrin_gym.thread_vector import _check_reset_mask, _seeds, _usable_cores

# Batches handed out that a later call may write again once their caller has let them go:
# a training loop keeps one or two (the last observation, and the one it is making).
_KEPT_BATCHES = 3
# A step's infos, and the types SyncVectorEnv gives their arrays (those of Python's float and int).
_INFO_KEYS = ("fresh_oil", "moves", "particles_afloat", "fuel_left")
_INFO_TYPES = (np.float64, np.int64, np.int64, np.int64)


class SurveyVectorEnv(VectorEnv):
    """``num_envs`` SpillSurvey environments built from ``env_kwargs``, stepped natively on ``num_threads`` threads."""

    def __init__(
        self,
        num_envs: int = 1,
        max_episode_steps: int | None = None,
        *,
        copy: bool = True,
        autoreset_mode: str | AutoresetMode = AutoresetMode.NEXT_STEP,
        num_threads: int | None = None,
        **env_kwargs: Any,
    ) -> None:
        if num_envs < 1:
            raise ValueError(f"num_envs must be at least 1, got {num_envs}")
        if num_threads is None:
            num_threads = _usable_cores()
        if num_threads < 1:
            raise ValueError(f"num_threads must be at least 1, got {num_threads}")
        self._surveys = [SpillSurvey(**env_kwargs) for _ in range(num_envs)]
        first = self._surveys[0]
        self.num_envs = num_envs
        self.copy = copy
        self.autoreset_mode = autoreset_mode if isinstance(autoreset_mode, AutoresetMode) else AutoresetMode(autoreset_mode)
        self.metadata = {**first.metadata, "autoreset_mode": self.autoreset_mode}
        self.render_mode = first.render_mode
        self.single_observation_space = first.observation_space
        self.single_action_space = first.action_space
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        limit = first.episode_limit if max_episode_steps is None else min(first.episode_limit, int(max_episode_steps))
        width, height = first.survey_map.shape
        p = first.parameters
        self._batch = pelagrin.SurveyBatch(
            width=width, height=height, drones=first.drone_count, footprint_radius=first.footprint_radius,
            move_count=int(first.action_space.nvec[0]), revisit_window=first.revisit_window,
            staleness_cap=first.staleness_cap, simulator_steps=first.simulator_steps, episode_limit=limit,
            move_cost=first.move_cost, gaussian=first.gaussian, observe_full=first.observe == "full",
            image=first.observation_format == "image", source_fuel=p["_source_fuel"], flow=p["_flow"], dt=p["_dt"],
            number_of_sources=p["_number_of_sources"], sea=first.survey_map.sea.astype(np.int8), count=num_envs,
            threads=num_threads,
        )
        self.num_threads = self._batch.threads
        # The state the batch and the environments share: drones' cells, and the density as the simulator gives it.
        self._positions = np.zeros((num_envs, first.drone_count, 2), dtype=np.int64)
        self._density = np.zeros((num_envs, height, width)).transpose(0, 2, 1)
        self._observations = create_empty_array(self.single_observation_space, n=num_envs, fn=np.zeros)
        self._began = np.zeros(num_envs, dtype=np.bool_)
        self._handed_out: list = []
        self._unheld = _unheld_counts(self._observations)
        self._autoreset_envs = np.zeros(num_envs, dtype=np.bool_)

    # -- Gymnasium API -------------------------------------------------------

    def reset(self, *, seed: int | list[int | None] | None = None, options: dict[str, Any] | None = None):
        seed = _seeds(seed, self.num_envs)
        if options is not None and "reset_mask" in options:
            reset_mask = options.pop("reset_mask")
            _check_reset_mask(reset_mask, self.num_envs)
            self._autoreset_envs[reset_mask] = False
        else:
            reset_mask = np.ones(self.num_envs, dtype=np.bool_)
            self._autoreset_envs = np.zeros(self.num_envs, dtype=np.bool_)
        rows = [int(i) for i in np.flatnonzero(reset_mask)]
        infos: dict[str, Any] = {}
        # SpillSurvey takes no options: Gymnasium's are checked above, the others ignored as its reset ignores them.
        for i, info in zip(rows, self._reset_rows(rows, [seed[i] for i in rows]), strict=True):
            infos = self._add_info(infos, info, i)
        batch = self._buffer()
        self._batch.observe(self._began.copy(), _layers(batch))
        return batch, infos

    def step(self, actions):
        codes = np.asarray(actions)
        shape = (self.num_envs, len(self.single_action_space.nvec))
        if codes.shape != shape or codes.dtype.kind not in "iu":
            raise ValueError(f"actions are {shape[0]} rows of {shape[1]} integer move codes; got {actions!r}")
        mode = self.autoreset_mode
        if mode == AutoresetMode.DISABLED:
            assert not self._autoreset_envs.any(), f"{self._autoreset_envs=}"
        elif mode not in (AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP):
            raise ValueError(f"Unexpected autoreset mode, {mode}")
        if not self._began.all():
            raise RuntimeError("call reset() before step()")
        resetting = self._autoreset_envs if mode == AutoresetMode.NEXT_STEP else np.zeros(self.num_envs, np.bool_)
        # New arrays every call: the caller keeps the rewards, the flags and the infos.
        outcome = {
            "reward": np.zeros(self.num_envs),
            "terminated": np.zeros(self.num_envs, dtype=np.bool_),
            "truncated": np.zeros(self.num_envs, dtype=np.bool_),
            **{key: np.zeros(self.num_envs, dtype=kind) for key, kind in zip(_INFO_KEYS, _INFO_TYPES, strict=True)},
        }
        batch = self._buffer()
        self._batch.step(np.ascontiguousarray(codes, dtype=np.int64), ~resetting, outcome, _layers(batch))
        info_rows = {key: outcome[key] for key in _INFO_KEYS}
        finals: dict[str, Any] = {}
        if mode == AutoresetMode.SAME_STEP:
            resetting = outcome["terminated"] | outcome["truncated"]
            for i in np.flatnonzero(resetting):
                i = int(i)
                final = {"final_obs": _row(batch, i), "final_info": {key: info_rows[key][i].item() for key in _INFO_KEYS}}
                finals = self._add_info(finals, final, i)
        rows = [int(i) for i in np.flatnonzero(resetting)]
        for i, info in zip(rows, self._reset_rows(rows, [None] * len(rows)), strict=True):
            for key in _INFO_KEYS:
                info_rows[key][i] = info[key]
        if resetting.any():
            self._batch.observe(resetting, _layers(batch))
        infos: dict[str, Any] = {}
        for key in _INFO_KEYS:
            infos[key], infos["_" + key] = info_rows[key], np.ones(self.num_envs, dtype=np.bool_)
        if finals:
            # SyncVectorEnv adds an environment's final keys before its own: first when the first one ended.
            infos = {**finals, **infos} if resetting[0] else {**infos, **finals}
        # An environment reset instead of stepped shows reward 0, neither terminated nor truncated.
        terminated, truncated = outcome["terminated"], outcome["truncated"]
        self._autoreset_envs = terminated | truncated
        return batch, outcome["reward"], terminated, truncated, infos

    def render(self):
        return tuple(env.render() for env in self.envs)

    def close_extras(self, **kwargs: Any) -> None:
        # The batch's threads end with it, and the simulators it held are let go.
        self._surveys = []
        self._batch = None

    # -- the environments ------------------------------------------------------

    @property
    def envs(self) -> list[SpillSurvey]:
        """The environments, brought up to date with the batch."""
        for i, env in enumerate(self._surveys):
            if self._began[i]:
                self._batch.refresh_density(i)
                env._step = self._batch.elapsed(i)
                ledger = env._ledger
                ledger.fuel, ledger.emitted, ledger._accumulator = self._batch.fuel(i)
                env._covered = env.fleet.covered_cells()
        return self._surveys

    def get_attr(self, name: str) -> tuple[Any, ...]:
        return tuple(env.get_wrapper_attr(name) for env in self.envs)

    def call(self, name: str, *args: Any, **kwargs: Any) -> tuple[Any, ...]:
        results = []
        for env in self.envs:
            function = env.get_wrapper_attr(name)
            results.append(function(*args, **kwargs) if callable(function) else function)
        return tuple(results)

    def __repr__(self) -> str:
        return f"SurveyVectorEnv(num_envs={self.num_envs}, num_threads={self.num_threads})"

    # -- inside ----------------------------------------------------------------

    def _reset_rows(self, rows: np.ndarray, seeds: list[int | None]) -> list[dict[str, Any]]:
        """Resets the environments ``rows`` with ``seeds``; returns their reset infos.

        Each environment draws its episode as its own ``reset`` does; the new
        simulators are built and reset on the batch's threads, and the batch
        senses step 0 of each."""
        if not rows:
            return []
        envs = [self._surveys[i] for i in rows]
        plans = [env.draw_episode(seed) for env, seed in zip(envs, seeds, strict=True)]
        first = self._surveys[0]
        simulators = self._batch.build(
            first.survey_map.source, first.parameters, [plan[0] for plan in plans], [plan[1] for plan in plans]
        )
        infos = []
        for i, env, simulator, (_, _, start) in zip(rows, envs, simulators, plans, strict=True):
            env.begin_episode(simulator, start)
            positions = self._positions[i]
            positions[:] = env.fleet.positions
            env.fleet.positions = positions
            env._density = self._density[i]
            record = env.record
            self._batch.begin(i, simulator, simulator, positions, record.last_sensed, record.sensed_density, env._density)
            self._began[i] = True
            infos.append(env._info(fresh_oil=0.0, moves=0))
        return infos

    def _buffer(self):
        """Where this call's observations go: the one buffer without ``copy``, else arrays the caller may keep.

        With ``copy`` every call hands out arrays of its own; writing a whole
        map's layers into new memory every step costs more than the step (the
        pages are faulted in one by one). So a batch handed out earlier whose
        arrays nothing outside holds any more (no reference, no view, no
        dict around them) is written again: the caller can no longer see it.
        """
        if not self.copy:
            return self._observations
        for k in range(len(self._handed_out)):
            if _holders(self._handed_out, k) == self._unheld:
                batch = self._handed_out.pop(k)
                break
        else:
            if isinstance(self._observations, dict):
                batch = {key: np.empty_like(layer) for key, layer in self._observations.items()}
            else:
                batch = np.empty_like(self._observations)
        self._handed_out.append(batch)
        if len(self._handed_out) > _KEPT_BATCHES:
            del self._handed_out[0]
        return batch

def _holders(kept: list, k: int) -> tuple[int, int]:
    """References to the batch ``kept[k]`` and, the most of any, to one of its arrays."""
    batch = kept[k]
    layers = batch.values() if isinstance(batch, dict) else ()
    return sys.getrefcount(batch), max((sys.getrefcount(layer) for layer in layers), default=0)


def _unheld_counts(batch_like) -> tuple[int, int]:
    """``_holders`` of a batch that only the list of kept batches holds: a new one laid out as ``batch_like``."""
    if isinstance(batch_like, dict):
        return _holders([{key: np.empty(0) for key in batch_like}], 0)
    return _holders([np.empty(0)], 0)


def _layers(batch) -> dict[str, np.ndarray]:
    """The batch's arrays by layer name, as the native batch takes them."""
    return batch if isinstance(batch, dict) else {"image": batch}


def _row(batch, i: int):
    """Environment i's observation, as a copy that outlives the batch's next writes."""
    if isinstance(batch, dict):
        return {key: value[i].copy() for key, value in batch.items()}
    return batch[i].copy()


def make_survey_vector_env(
    num_envs: int = 1,
    max_episode_steps: int | None = None,
    *,
    num_threads: int | None = None,
    copy: bool = True,
    autoreset_mode: str | AutoresetMode = AutoresetMode.NEXT_STEP,
    **env_kwargs: Any,
) -> SurveyVectorEnv:
    """Vector entry point of the registered environments: ``gym.make_vec(id, num_envs, **kwargs)``.

    Gymnasium gives it the registered ``EnvSpec.max_episode_steps`` (or the one
    given to ``make_vec``), which truncates every episode as ``TimeLimit`` does
    under ``gym.make``; the vector environment's own options come as keywords
    (``num_threads``, ``copy``, ``autoreset_mode``).
    """
    return SurveyVectorEnv(
        num_envs, max_episode_steps, copy=copy, autoreset_mode=autoreset_mode, num_threads=num_threads, **env_kwargs
    )

