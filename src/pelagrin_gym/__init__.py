"""Gymnasium environments on the pelagrin drift simulator, for spill-response planners.

Importing the package registers ``pelagrin/SpillSurvey-v0`` and its variants
by map size and number of drones (see ``registration``)::

    import gymnasium as gym
    import pelagrin_gym  # noqa: F401 - registers the environments

    env = gym.make("pelagrin/SpillSurvey-v0", render_mode="rgb_array")
    envs = gym.make_vec("pelagrin/SpillSurvey-Small-v0", num_envs=8)  # SurveyVectorEnv, stepped natively
    envs = pelagrin_gym.make_vec("pelagrin/SpillSurvey-v0", 8, vector_kwargs={"autoreset_mode": "SameStep"})

Physical scenarios, with drones and boats: ``pelagrin/SpillResponse-Survey-v0``,
``-Recover-``, ``-Protect-`` and their ``-HeldOut-`` twins (see ``response_env``)::

    env = gym.make("pelagrin/SpillResponse-Recover-v0", sensor=pelagrin_gym.Sensor.perfect())

``gym.make("pelagrin_gym:pelagrin/SpillSurvey-v0")`` imports the package by
itself. Needs the optional extra: ``pip install 'pelagrin[gym]'``.
"""

from __future__ import annotations

from pelagrin_gym.oil_sensor import Sensor
from pelagrin_gym.registration import ENV_ID, register_all, variant_id
from pelagrin_gym.response_env import SpillResponse
from pelagrin_gym.scenario_sampler import ScenarioSet
from pelagrin_gym.skimmers import Skimmer
from pelagrin_gym.survey_env import SpillSurvey
from pelagrin_gym.survey_vector import SurveyVectorEnv
from pelagrin_gym.thread_vector import ThreadVectorEnv, make_vec

__all__ = [
    "ENV_ID", "ScenarioSet", "Sensor", "Skimmer", "SpillResponse", "SpillSurvey", "SurveyVectorEnv", "ThreadVectorEnv", "make_vec",
    "variant_id",
]

register_all()
