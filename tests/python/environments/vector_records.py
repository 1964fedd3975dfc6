"""What a vector environment returns over a seeded run, for comparing two of them call by call."""

from __future__ import annotations

from copy import deepcopy

import numpy as np
from gymnasium.vector import AutoresetMode


def recorded(envs, mode, steps, seeds):
    """Every reset and step result over a seeded run of random actions, copied at once (without ``copy`` the
    arrays are the vector environment's buffer); closes ``envs``."""
    envs.action_space.seed(7)
    shown = [deepcopy(envs.reset(seed=seeds))]
    for _ in range(steps):
        result = envs.step(envs.action_space.sample())
        shown.append(deepcopy(result))
        done = np.logical_or(result[2], result[3])
        if mode == AutoresetMode.DISABLED and done.any():
            shown.append(deepcopy(envs.reset(options={"reset_mask": done})))
    shown.append(deepcopy(envs.reset(seed=21)))
    envs.close()
    return shown


def key_order(info):
    """The nested order of an info's keys, which vector environments must keep too."""
    return [(key, key_order(value)) for key, value in info.items()] if isinstance(info, dict) else None
