"""The registered environments: a default, and variants by map size and number of drones.

Every variant's episode length is its registered ``EnvSpec.max_episode_steps``, which
Gymnasium enforces with its ``TimeLimit`` wrapper: ``gym.make`` adds it (with
the registered length, or the one given to ``make``), and so does every way of
making a vector environment (Gymnasium's sync and async modes through
``make``, the native batch in ``make_survey_vector_env``). The
environment itself never truncates unless built directly with its own
``max_episode_steps``, and none of its observation bounds depend on the
length, so there is one source of truth however it is made.

Map sizes, each with fuel in proportion to its sea (and below the amount
that could fill every cell within the simulator's search reach, which keeps
the density bound at 1.0):

- ``Small``: a made-up bay of 24 x 16 cells, 100 steps, 300 particles;
- default: the Gulf of Mexico at 150 x 100 cells (2.8 km), 200 steps, 1000;
- ``Large``: the same coast at 300 x 200 cells (1.4 km), 400 steps, 4000.

Drones: 1, 2 (default) or 4. Ids: ``pelagrin/SpillSurvey[-Small|-Large][-1Drone|-4Drones]-v0``.

Physical scenarios (``response_env``): ``pelagrin/SpillResponse-<Task>[-HeldOut]-v0``
for the tasks ``Survey`` (two drones), ``Recover`` and ``Protect`` (a drone
and two boats, for protect each with 5 km of boom; its spills start within
10 km of the coast), on the default
map under the shipped forcing, in steps of
10 minutes for 12 hours (72 steps, the registered length); ``-HeldOut``
draws its scenarios from the held-out set (``scenario_sampler``).
"""

from __future__ import annotations

from importlib import resources

import gymnasium as gym

from pelagrin_gym.scenario_sampler import ScenarioSet

ENV_ID = "pelagrin/SpillSurvey-v0"
ENTRY_POINT = "pelagrin_gym.survey_env:SpillSurvey"
VECTOR_ENTRY_POINT = "pelagrin_gym.survey_vector:make_survey_vector_env"

# name part: (map file in pelagrin_gym/data or None for the Gulf map that runs in cell units default to,
# pelagrin_spill/maps/data/cell_units_map.csv; steps, fuel)
MAP_SIZES = {
    "-Small": ("small_bay.csv", 100, 300),
    "": (None, 200, 1000),
    "-Large": ("gulf_of_mexico_300x200.csv", 400, 4000),
}
DRONE_COUNTS = {"-1Drone": 1, "": 2, "-4Drones": 4}

RESPONSE_ENTRY_POINT = "pelagrin_gym.response_env:SpillResponse"
# Task part: (task, drones, boats, scenario set, metres of boom a boat carries). Protecting the coast needs spills that reach it within
# the 12 hours: sites with the coast within 10 km, whose oil strands in most episodes (44 % of it on average).
RESPONSE_TASKS = {
    "Survey": ("survey", 2, 0, None, 0.0),
    "Recover": ("recover", 1, 2, None, 0.0),
    # A coastal town's boom: a few kilometres a vessel lays across the way the oil comes.
    "Protect": ("protect", 1, 2, ScenarioSet(coast_within_km=10.0), 5000.0),
}
RESPONSE_SPLITS = {"": "train", "-HeldOut": "held_out"}
RESPONSE_STEPS = 72  # 12 h of 10 min, the environment's defaults


def variant_id(size: str = "", drones: int = 2) -> str:
    """The id of a variant: ``size`` one of "", "Small", "Large"; ``drones`` 1, 2 or 4."""
    size_part = f"-{size}" if size else ""
    drone_part = next(part for part, count in DRONE_COUNTS.items() if count == drones)
    if size_part not in MAP_SIZES:
        raise ValueError(f"size must be one of 'Small', '', 'Large', got {size!r}")
    return f"pelagrin/SpillSurvey{size_part}{drone_part}-v0"


def variants() -> dict[str, tuple[dict, int]]:
    """Every registered id: (its keyword arguments, its episode length)."""
    table = {}
    for size_part, (map_file, steps, fuel) in MAP_SIZES.items():
        for drone_part, drones in DRONE_COUNTS.items():
            kwargs = {"drones": drones, "source_fuel": fuel}
            if map_file is not None:
                kwargs["map"] = str(resources.files("pelagrin_gym") / "data" / map_file)
            table[f"pelagrin/SpillSurvey{size_part}{drone_part}-v0"] = (kwargs, steps)
    return table


def response_variants() -> dict[str, tuple[dict, int]]:
    """Every registered physical id: (its keyword arguments, its episode length)."""
    table = {}
    for task_part, (task, drones, boats, scenarios, boom_m) in RESPONSE_TASKS.items():
        for split_part, split in RESPONSE_SPLITS.items():
            kwargs = {"task": task, "drones": drones, "boats": boats, "split": split, "scenarios": scenarios}
            if boom_m:
                kwargs["boom_m"] = boom_m
            table[f"pelagrin/SpillResponse-{task_part}{split_part}-v0"] = (kwargs, RESPONSE_STEPS)
    return table


def register_all() -> None:
    for env_id, (kwargs, steps) in response_variants().items():
        if env_id not in gym.registry:
            gym.register(id=env_id, entry_point=RESPONSE_ENTRY_POINT, max_episode_steps=steps, kwargs=kwargs)
    for env_id, (kwargs, steps) in variants().items():
        # Importing twice (or reloading) must not re-register: Gymnasium warns about overrides.
        if env_id not in gym.registry:
            gym.register(
                id=env_id,
                entry_point=ENTRY_POINT,
                vector_entry_point=VECTOR_ENTRY_POINT,
                max_episode_steps=steps,
                kwargs=kwargs,
            )
