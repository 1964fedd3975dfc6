"""Stable-baselines3's checker on every registered id.

Gymnasium's checker and PettingZoo's API test run over the same tables of
ids in each family's tests (``variants``, ``response_variants``); the
first test here holds those tables to what the registry really holds.
"""

from __future__ import annotations

import warnings

import pytest

gym = pytest.importorskip("gymnasium")
env_checker = pytest.importorskip("stable_baselines3.common.env_checker")

import pelagrin_gym  # noqa: E402, F401 - registers the environments
from pelagrin_gym.registration import response_variants, variants  # noqa: E402

REGISTERED = sorted(env_id for env_id in gym.registry if env_id.startswith("pelagrin/"))


def test_the_tables_the_checkers_run_over_are_the_whole_registry():
    assert REGISTERED == sorted([*variants(), *response_variants()])


@pytest.mark.parametrize("env_id", REGISTERED)
def test_stable_baselines3s_checker_passes_on_every_registered_id(env_id):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        env_checker.check_env(gym.make(env_id), warn=True)
    # The map's layers are (W, H) grids, for a policy's own network to read: the one advice that stands.
    others = [str(w.message) for w in caught if "has an unconventional shape" not in str(w.message)]
    assert not others
