"""The stable-baselines3 adapter against DummyVecEnv, and the training example run briefly."""

from __future__ import annotations

import importlib.util
import json
from functools import partial
from pathlib import Path

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
pytest.importorskip("stable_baselines3")
pytest.importorskip("torch")
from stable_baselines3.common.vec_env import DummyVecEnv  # noqa: E402

import pelagrin_gym  # noqa: E402, F401 - registers the environments
from pelagrin_gym.sb3_vector import ThreadVectorAdapter  # noqa: E402

REPO = Path(__file__).resolve().parents[3]


def _same(a, b, where: str) -> None:
    if isinstance(a, dict):
        assert a.keys() == b.keys(), where
        for key in a:
            _same(a[key], b[key], f"{where}[{key!r}]")
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b, strict=True)):
            _same(x, y, f"{where}[{i}]")
    elif isinstance(a, np.ndarray):
        np.testing.assert_array_equal(a, b, strict=True, err_msg=where)
    else:
        assert type(a) is type(b) and a == b, where


@pytest.mark.parametrize("observation_format", ["dict", "image"])
def test_the_adapter_steps_as_dummy_vec_env(observation_format):
    small = "pelagrin/SpillSurvey-Small-v0"
    factories = [
        partial(gym.make, small, observation_format=observation_format, max_episode_steps=5),
        partial(gym.make, small, observation_format=observation_format, max_episode_steps=7),
        # No source: this one terminates at its first step, every episode.
        partial(gym.make, small, observation_format=observation_format, number_of_sources=0),
    ]
    runs = []
    for envs in (DummyVecEnv(factories), ThreadVectorAdapter(factories, num_threads=2)):
        envs.seed(11)
        envs.action_space.seed(3)
        shown = [envs.reset(), list(envs.reset_infos)]
        for _ in range(16):
            shown.append(envs.step(np.stack([envs.action_space.sample() for _ in range(3)])))
            shown.append(list(envs.reset_infos))
        shown.append(envs.get_attr("drone_count"))
        envs.close()
        runs.append(shown)
    dummy, adapter = runs
    for index, (expected, got) in enumerate(zip(dummy, adapter, strict=True)):
        _same(got, expected, f"call {index}")
    dones = np.array([step[2] for step in dummy[2:-1:2]])
    assert dones[:, 2].all() and dones[:, 0].any() and dones[:, 1].any()  # terminations and truncations both seen


@pytest.mark.parametrize("view", ["drone", "map"])
def test_the_training_example_runs_briefly(tmp_path, view):
    spec = importlib.util.spec_from_file_location("train_ppo", REPO / "examples" / "train_ppo.py")
    train_ppo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(train_ppo)
    arguments = ["--view", view, "--steps", "1024", "--envs", "2", "--eval-every", "512", "--eval-seeds", "2"]
    arguments += ["--threads", "2", "--out", str(tmp_path)]
    assert train_ppo.main(arguments) == 0
    summary = json.loads((tmp_path / "evaluation.json").read_text())
    assert set(summary["mean"]) == {"ppo", "greedy", "random"} and len(summary["returns"]["ppo"]) == 2
    assert (tmp_path / "learning_curve.png").stat().st_size > 0
    assert (tmp_path / "curve.csv").read_text().startswith("steps,mean_return,std_return\n0,")


def test_the_response_training_example_and_its_summary_run_briefly(tmp_path, monkeypatch, capsys):
    monkeypatch.syspath_prepend(str(REPO / "examples"))
    import summarise_response_training
    import train_response_ppo

    arguments = ["--steps", "288", "--envs", "2", "--eval-every", "288", "--curve-seeds", "1", "--held-out-seeds", "2"]
    assert train_response_ppo.main([*arguments, "--out", str(tmp_path / "seed0")]) == 0
    assert summarise_response_training.main([str(tmp_path), "--references", ""]) == 0
    result = json.loads((tmp_path / "results.json").read_text())
    (run,) = result["per_training_seed"]
    assert run["episodes"] == 2 and run["steps"] == 288 and result["held_out_env"].endswith("-HeldOut-v0")
    assert (tmp_path / "learning_curve.png").stat().st_size > 0
    assert "over 1 training seeds: paired difference" in capsys.readouterr().out
