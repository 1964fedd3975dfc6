"""SpillResponse under PettingZoo's ``ParallelEnv``: drones and boats as agents with spaces of their own.

Agents ``drone_0`` .. and ``boat_0`` .. act together, one step of
``SpillResponse`` per step. A drone's action is Discrete(9) (a heading), a
boat's Discrete(10) (a heading, or 9 to skim), Discrete(11) with booms (10
lays its boom). Each observes what the team
knows (the joint observation: the sensors' reports are shared) and its own
state: ``own_position`` (metres) and, for a boat, ``own_recovered_m3``.
The team shares one reward, the joint environment's, which every agent
receives: the tasks are cooperative, and a detection or a recovery is the
fleet's. ``state()`` is the joint observation. The episode ends for every
agent at once.
"""

from __future__ import annotations

from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium import spaces
from pettingzoo import ParallelEnv

from pelagrin_gym.response_env import SpillResponse


class SpillResponseParallel(ParallelEnv):
    metadata = {"render_modes": [], "name": "pelagrin_spill_response_v0", "is_parallelizable": True}

    def __init__(self, max_episode_steps: int | None = None, **env_kwargs: Any) -> None:
        self.joint = SpillResponse(**env_kwargs)
        # No longer than the joint environment's own episode, past which it cannot step.
        self.limit = min(self.joint.episode_steps, self.joint.episode_steps if max_episode_steps is None else int(max_episode_steps))
        self.render_mode = None
        drones = [f"drone_{k}" for k in range(self.joint.drone_count)]
        boats = [f"boat_{k}" for k in range(self.joint.boat_count)]
        self.possible_agents = drones + boats
        self.agents: list[str] = []
        self.state_space = self.joint.observation_space
        joint_layers = dict(self.joint.observation_space.spaces)
        extent = self.joint.extent_m.astype(np.float32)
        position = spaces.Box(0.0, extent, dtype=np.float32)
        self._spaces: dict[str, spaces.Space] = {}
        self._actions: dict[str, spaces.Space] = {}
        for k, agent in enumerate(self.possible_agents):
            own = {"own_position": position}
            if agent.startswith("boat"):
                own["own_recovered_m3"] = spaces.Box(0.0, joint_layers["boat_recovered_m3"].high[:1], dtype=np.float32)
            self._spaces[agent] = spaces.Dict({**joint_layers, **own})
            self._actions[agent] = spaces.Discrete(int(self.joint.action_space.nvec[k]))
        self._joint_observation = None
        self._steps = 0

    @classmethod
    def from_registered(cls, env_id: str, **overrides: Any) -> SpillResponseParallel:
        spec = gym.spec(env_id)
        settings = {**spec.kwargs, **overrides}
        settings.setdefault("max_episode_steps", spec.max_episode_steps)
        return cls(**settings)

    # One object per agent for every call: PettingZoo seeds and compares spaces by identity.
    def observation_space(self, agent: str) -> spaces.Space:
        return self._spaces[agent]

    def action_space(self, agent: str) -> spaces.Space:
        return self._actions[agent]

    def reset(self, seed: int | None = None, options: dict | None = None):
        self._joint_observation, info = self.joint.reset(seed=seed, options=options)
        self.agents = list(self.possible_agents)
        self._steps = 0
        return self._observations(), {agent: dict(info) for agent in self.agents}

    def step(self, actions: dict[str, Any]):
        if not self.agents:
            raise RuntimeError("the episode is over: call reset()")
        missing = [agent for agent in self.agents if agent not in actions]
        if missing:
            raise ValueError(f"every agent acts at every step; no action for {', '.join(missing)}")
        joint_action = np.array([int(actions[agent]) for agent in self.possible_agents], dtype=np.int64)
        self._joint_observation, reward, terminated, truncated, info = self.joint.step(joint_action)
        self._steps += 1
        truncated = truncated or self._steps >= self.limit
        observations = self._observations()
        rewards = dict.fromkeys(self.agents, float(reward))
        infos = {agent: dict(info) for agent in self.agents}
        terminations = dict.fromkeys(self.agents, bool(terminated))
        truncations = dict.fromkeys(self.agents, bool(truncated))
        if terminated or truncated:
            self.agents = []
        return observations, rewards, terminations, truncations, infos

    def state(self):
        return self._joint_observation

    def render(self):
        return None

    def close(self) -> None:
        self.joint.close()

    def _observations(self) -> dict[str, Any]:
        joint = self._joint_observation
        views = {}
        for agent in self.agents:
            kind, index = agent.split("_")
            k = int(index)
            view = {key: value.copy() for key, value in joint.items()}
            view["own_position"] = joint["drones" if kind == "drone" else "boats"][k].copy()
            if kind == "boat":
                view["own_recovered_m3"] = joint["boat_recovered_m3"][k : k + 1].copy()
            views[agent] = view
        return views
