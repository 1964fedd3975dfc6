"""Gymnasium environments on the pelagrin drift simulator, for spill-response planners.

Importing the package registers ``pelagrin/SpillSurvey-v0``::

    import gymnasium as gym
    import pelagrin_gym  # noqa: F401 - registers the environment

    env = gym.make("pelagrin/SpillSurvey-v0", render_mode="rgb_array")
    envs = gym.make_vec("pelagrin/SpillSurvey-v0", num_envs=8)  # ThreadVectorEnv

``gym.make("pelagrin_gym:pelagrin/SpillSurvey-v0")`` imports the package by
itself. Needs the optional extra: ``pip install 'pelagrin[gym]'``.
"""

from __future__ import annotations

import gymnasium as gym

from pelagrin_gym.survey_env import SpillSurvey
from pelagrin_gym.thread_vector import ThreadVectorEnv

__all__ = ["ENV_ID", "SpillSurvey", "ThreadVectorEnv"]

ENV_ID = "pelagrin/SpillSurvey-v0"

# Importing twice (or reloading) must not re-register: Gymnasium warns about overrides.
if ENV_ID not in gym.registry:
    gym.register(
        id=ENV_ID,
        entry_point="pelagrin_gym.survey_env:SpillSurvey",
        vector_entry_point="pelagrin_gym.thread_vector:make_thread_vector_env",
    )
