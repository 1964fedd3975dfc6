"""SpillSurvey against Gymnasium's own checks, its registration, its maps and its arguments."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import check_env  # noqa: E402

import pelagrin_gym  # noqa: E402
from pelagrin_gym import ENV_ID, SpillSurvey, SurveyVectorEnv  # noqa: E402

REPO = Path(__file__).resolve().parents[3]


@pytest.mark.parametrize("observe", ["partial", "full"])
@pytest.mark.parametrize("diagonal_moves", [False, True], ids=["four-moves", "diagonals"])
def test_gymnasium_checker_passes(cove_grid, observe, diagonal_moves):
    # Warnings are errors in this suite, so the checker's warnings fail it too.
    env = gym.make(ENV_ID, map=cove_grid, observe=observe, diagonal_moves=diagonal_moves, render_mode="rgb_array")
    check_env(env.unwrapped)
    env.close()


def test_registration_by_import_by_module_prefix_and_vector_entry_point(cove_grid):
    assert gym.spec(ENV_ID).entry_point == "pelagrin_gym.survey_env:SpillSurvey"
    env = gym.make("pelagrin_gym:" + ENV_ID, map=cove_grid)
    assert isinstance(env.unwrapped, SpillSurvey)
    envs = gym.make_vec(ENV_ID, num_envs=2, map=cove_grid)
    assert isinstance(envs, SurveyVectorEnv) and envs.num_envs == 2
    envs.close()
    # A second import registers nothing again (Gymnasium would warn about an override).
    import importlib

    importlib.reload(pelagrin_gym)


def _write(path: Path, grid: np.ndarray, tail: str = "") -> Path:
    lines = [",".join(str(v) for v in row) for row in grid]
    path.write_text("\n".join(lines) + "\n" + tail)
    return path


def _episode(env, seed=5, steps=6):
    observation, _ = env.reset(seed=seed)
    shown = [observation]
    for action in [[1, 3], [3, 3], [0, 2], [4, 1], [2, 0], [3, 4]][:steps]:
        observation, reward, *_ = env.step(action)
        shown += [observation, reward]
    return shown


def _assert_same_episode(first, second):
    assert len(first) == len(second)
    for a, b in zip(first, second):
        if isinstance(a, dict):
            assert a.keys() == b.keys()
            for key in a:
                np.testing.assert_array_equal(a[key], b[key], strict=True)
        else:
            assert a == b


def test_a_map_file_and_its_matrix_give_the_same_episodes(tmp_path, cove_grid):
    # Comment lines after the values are skipped by the module's reader, as
    # in a georeferenced map file the command writes.
    path = _write(tmp_path / "cove.csv", cove_grid, tail="# georeference: 45.0 46.0 -5.0 -3.0\n# cell 1 km\n")
    from_file = SpillSurvey(path, source_fuel=50, flow=2.0)
    from_matrix = SpillSurvey(cove_grid, source_fuel=50, flow=2.0)
    np.testing.assert_array_equal(from_file.survey_map.sea, cove_grid == 1)
    _assert_same_episode(_episode(from_file), _episode(from_matrix))


def test_the_shipped_maps_load(cove_grid):
    default = SpillSurvey()  # the map installed with the package
    example = SpillSurvey(REPO / "examples" / "maps" / "small_bay.csv")
    for env in (default, example):
        observation, _ = env.reset(seed=0)
        assert observation["sea"].shape == env.survey_map.shape and observation["sea"].any()


def test_the_environment_keeps_its_own_copy_of_a_matrix_map(open_sea):
    grid = open_sea()
    env = SpillSurvey(grid)
    first = _episode(env)
    grid[:] = 0
    _assert_same_episode(first, _episode(env))


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"map": "no/such/map.csv"}, FileNotFoundError, "does not exist"),
        ({"map": np.zeros((4, 4), dtype=np.int32)}, ValueError, "has no sea cell"),
        ({"map": np.ones((4, 4))}, ValueError, "2-D integer array"),
        ({"drones": 0}, ValueError, "drones must lie in"),
        ({"drones": 1.5}, TypeError, "drones must be a whole number"),
        ({"footprint_radius": -1}, ValueError, "footprint_radius must lie in"),
        ({"footprint_radius": 10**9}, ValueError, "footprint_radius must lie in [0, 16]"),
        ({"cell_pixels": 0}, ValueError, "cell_pixels must lie in [1, 64]"),
        ({"observe": "everything"}, ValueError, "observe must be one of"),
        ({"max_contamination_value": 0}, ValueError, "max_contamination_value must lie in"),
        ({"dt": float("nan")}, ValueError, "dt must be a finite number"),
        ({"sources": [(3, 11)]}, ValueError, "(3, 11) is not a sea cell"),
        ({"sources": [(16, 0)]}, ValueError, "(16, 0) is outside the 16 x 12 map"),
        ({"sources": [(3, 3)], "number_of_sources": 2}, ValueError, "1 sources given but number_of_sources is 2"),
        ({"wind": (1.0,)}, ValueError, "wind must have shape (2,)"),
        ({"currents": (np.zeros((16, 12)), np.zeros((16, 12)))}, ValueError, "must have shape (12, 16)"),
        ({"drone_start": [(0, 0)]}, ValueError, "drone_start must give 2 cells"),
        ({"render_mode": "human"}, ValueError, "render_mode must be None or one of"),
    ],
    ids=lambda value: value if isinstance(value, str) else None,
)
def test_bad_arguments_are_refused_with_a_reason(cove_grid, arguments, error, message):
    arguments = {"map": cove_grid, **arguments}
    with pytest.raises(error, match=re.escape(message)):
        SpillSurvey(**arguments)


@pytest.mark.parametrize("action", [[0, 5], [-1, 0], [0], [0.0, 1.0], [[0, 1]]], ids=str)
def test_bad_actions_are_refused(cove_grid, action):
    env = SpillSurvey(cove_grid)
    env.reset(seed=0)
    with pytest.raises(ValueError, match="move codes|integer move codes"):
        env.step(action)


def test_step_before_reset_is_refused(cove_grid):
    with pytest.raises(RuntimeError, match=r"call reset\(\) before step\(\)"):
        SpillSurvey(cove_grid).step([0, 0])


@pytest.mark.parametrize("env_id", sorted(pelagrin_gym.registration.variants()))
def test_gymnasium_checker_passes_on_every_registered_survey_id(env_id):
    env = gym.make(env_id)
    check_env(env.unwrapped)
    env.close()
