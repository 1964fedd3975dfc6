"""SpillResponse: physical scenarios, the held-out split, sensors, boats that recover oil, the end of an episode."""

from __future__ import annotations

import copy
import math

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import check_env, data_equivalence  # noqa: E402

import pelagrin_gym  # noqa: E402, F401 - registers the environments
from pelagrin_gym.oil_sensor import Sensor, appearance_class  # noqa: E402
from pelagrin_gym.registration import response_variants  # noqa: E402
from pelagrin_gym.response_env import SKIM, SpillResponse  # noqa: E402
from pelagrin_gym.scenario_sampler import ScenarioSampler, ScenarioSet, site_cells  # noqa: E402
from pelagrin_gym.skimmers import Skimmer  # noqa: E402

RESPONSE_IDS = sorted(response_variants())


@pytest.mark.parametrize("env_id", RESPONSE_IDS)
def test_gymnasium_checker_passes_on_every_registered_response_id(env_id):
    env = gym.make(env_id)
    check_env(env.unwrapped)
    assert env.spec.max_episode_steps == env.unwrapped.episode_steps == 72


def _episode(env, seed, actions, snapshot_at=None):
    shown = list(env.reset(seed=seed))
    twin = None
    for step, action in enumerate(actions):
        if step == snapshot_at:
            twin = copy.deepcopy(env)
        shown += list(env.step(action))
    return shown, twin


@pytest.mark.parametrize(
    "settings",
    [{"task": "recover"}, {"task": "protect", "boom_m": 5000.0, "drone_endurance_h": 0.5}],
    ids=["recover", "protect-with-booms-and-endurance"],
)
def test_a_seed_fixes_the_episode_to_the_bit_and_a_snapshot_goes_on_as_the_original(settings):
    env = SpillResponse(drones=2, boats=2, **settings)
    env.action_space.seed(3)
    actions = [env.action_space.sample() for _ in range(20)]
    first, twin = _episode(env, 7, actions, snapshot_at=8)
    again, _ = _episode(SpillResponse(drones=2, boats=2, **settings), 7, actions)
    assert data_equivalence(first, again, exact=True)
    # The snapshot, taken before step 8, replays steps 8.. exactly (its sensor's draws included).
    replayed = [part for action in actions[8:] for part in twin.step(action)]
    assert data_equivalence(first[2 + 5 * 8 :], replayed, exact=True)
    other, _ = _episode(env, 8, actions)
    assert other[1]["site"] != first[1]["site"] or other[1]["start"] != first[1]["start"]


def test_an_episode_ends_within_its_limit_in_model_time():
    env = SpillResponse(time_step_min=20.0, episode_hours=4.0)
    env.reset(seed=0)
    env.action_space.seed(0)
    for step in range(1, 100):
        *_, terminated, truncated, info = env.step(env.action_space.sample())
        if terminated or truncated:
            break
    assert (step, truncated) == (12, True)  # 4 h of 20 min


def test_the_split_keeps_held_out_sites_and_periods_apart():
    sea = np.ones((40, 30), dtype=bool)
    sea[:, 25:] = False
    # Cells of 1 km: blocks of 10 cells, sites 2 cells off the coast.
    train, held_out = (site_cells(sea, split, (1000.0, 1000.0), 10.0, 2.0) for split in ("train", "held_out"))
    assert len(train) and len(held_out)
    assert not {tuple(c) for c in train} & {tuple(c) for c in held_out}
    # Sites keep two cells off the coast on every side (the map's edges are open sea).
    assert max(train[:, 1].max(), held_out[:, 1].max()) == 22
    # Sites for protecting the coast: land within 5 km (5 cells) along either axis, none within 2.
    near = site_cells(sea, "train", (1000.0, 1000.0), 10.0, 2.0, coast_within_km=5.0)
    assert set(near[:, 1].tolist()) == {20, 21, 22}
    windows = [ScenarioSampler(ScenarioSet(), split, 12.0, 600.0).start_window_h() for split in ("train", "held_out")]
    assert windows == [(0.0, 24.0), (36.0, 60.0)]  # episodes end within their half of the 72 h forcing
    for split, (low, high) in zip(("train", "held_out"), windows):
        env = SpillResponse(split=split)
        sites = {tuple(c) for c in env.sampler.sites}
        for seed in range(4):
            _, info = env.reset(seed=seed)
            hours = (np.datetime64(info["start"]) - np.datetime64("2010-04-22T00:00")) / np.timedelta64(1, "h")
            assert info["site"] in sites and low <= hours <= high


@pytest.mark.parametrize(
    ("thickness_um", "bonn_class"),
    [(0.01, 0), (0.1, 1), (1.0, 2), (10.0, 3), (100.0, 4), (300.0, 5)],
)
def test_appearance_classes_follow_the_bonn_agreement_code(thickness_um, bonn_class):
    assert appearance_class(np.array([thickness_um * 1e-6]))[0] == bonn_class


@pytest.mark.parametrize(("height", "view", "radius"), [(1000.0, 90.0, 1000.0), (300.0, 60.0, 300 / math.sqrt(3))])
def test_the_swath_follows_from_height_and_field_of_view(height, view, radius):
    assert Sensor(height, view).swath_radius_m == pytest.approx(radius, rel=1e-12)


def test_sensor_readings_perfect_classed_and_missed():
    rng = np.random.default_rng(0)
    thickness = np.array([0.0, 0.01e-6, 0.1e-6, 1e-6, 10e-6, 100e-6, 300e-6])
    np.testing.assert_array_equal(Sensor.perfect().read(thickness, rng), thickness)
    classed = Sensor(miss=0.0, noise=0.0).read(thickness, rng)
    np.testing.assert_array_equal(classed * 1e6, [0.0, 0.0, 0.04, 0.3, 5.0, 50.0, 200.0])
    missed_sheen = Sensor(miss=(1.0, 0.0, 0.0, 0.0, 0.0), noise=0.0).read(thickness, rng)
    assert missed_sheen[2] == 0.0 and np.all(missed_sheen[3:] > 0)


def test_a_sensor_that_misses_everything_senses_nothing():
    env = SpillResponse(drones=2, sensor=Sensor(miss=1.0))
    _, info = env.reset(seed=2, options={"drone_cells": [info_site(env, 2)] * 2})
    for _ in range(12):
        observation, reward, *_, info = env.step(np.array([1, 3]))
        assert reward == 0.0 and not observation["oil_mass_per_area"].any()
    assert info["coverage"] > 0 and info["share_detected"] == 0.0 and info["first_detection_h"] == math.inf


def info_site(env, seed):
    return env.reset(seed=seed)[1]["site"]


def test_a_perfect_sensor_over_the_spill_detects_it_at_the_first_step():
    env = SpillResponse(drones=1, sensor=Sensor.perfect())
    site = info_site(env, 4)
    _, info = env.reset(seed=4, options={"drone_cells": [site]})
    observation, reward, *_, info = env.step(np.array([0]))
    assert info["first_detection_h"] == pytest.approx(1 / 6) and reward > 0
    assert observation["oil_mass_per_area"][site] > 0 and info["share_detected"] > 0


def test_recovered_oil_leaves_the_water_and_the_budget_balances():
    skimmer = Skimmer(swath_m=500.0, efficiency=1.0, recovery_rate_m3_h=1000.0)
    env = SpillResponse(drones=1, boats=1, task="recover", skimmer=skimmer, scenarios=ScenarioSet(volume_m3=(1500.0, 2000.0)))
    site = info_site(env, 5)
    _, info = env.reset(seed=5, options={"boat_cells": [site]})
    run = env.unwrapped.run
    rewards, removed = [], set()
    for _ in range(6):
        before = set(run.sim.particle_ids.tolist())
        _, reward, *_, info = env.step(np.array([0, SKIM]))
        removed |= before - set(run.sim.particle_ids.tolist())
        rewards.append(reward)
        budget = run.budget_kg()
        parts = budget["afloat"] + budget["stranded"] + budget["off_map"] + budget["recovered"]
        assert parts == pytest.approx(budget["released"], rel=1e-12)
    assert info["recovered_t"] > 0 and sum(rewards) == pytest.approx(info["recovered_t"] / info["released_t"], rel=1e-12)
    # What left the water is gone from the simulator, and the boat holds it.
    assert len(removed) >= run.recovered and not removed & set(run.sim.particle_ids.tolist())
    assert env.unwrapped.boat_recovered_m3[0] == pytest.approx(run.recovered * run.particle_volume_m3)


def test_agents_start_on_distinct_sea_cells_and_boats_never_share_one():
    env = SpillResponse(drones=2, boats=3, task="recover")
    for seed in range(5):
        env.reset(seed=seed)
        cells = np.concatenate([env.drones.cells(), env.boats.cells()])
        assert env.sea[cells[:, 0], cells[:, 1]].all() and len({tuple(c) for c in cells}) == len(cells)
    # Three boats on a row, each sent onto the next one's cell: none moves onto another.
    site = np.array(info_site(env, 1))
    row = [site + (0, 0), site + (1, 0), site + (2, 0)]
    env.reset(seed=1, options={"boat_cells": row, "drone_cells": [site, site]})
    for _ in range(3):
        env.step(np.array([0, 0, 3, 3, 3]))
        cells = env.boats.cells()
        assert len({tuple(c) for c in cells}) == 3 and env.sea[cells[:, 0], cells[:, 1]].all()


def test_refused_arguments():
    with pytest.raises(ValueError, match="split must be one of"):
        SpillResponse(split="test")
    with pytest.raises(ValueError, match='task "recover" needs boats'):
        SpillResponse(task="recover")
    with pytest.raises(ValueError, match="miss probabilities"):
        Sensor(miss=1.5)
    env = SpillResponse(drones=1)
    env.reset(seed=0)
    with pytest.raises(ValueError, match="an action is 1 codes"):
        env.step(np.array([9]))


@pytest.mark.parametrize("env_id", RESPONSE_IDS)
def test_pettingzoos_api_and_seed_tests_pass_with_drones_and_boats(env_id):
    pettingzoo_test = pytest.importorskip("pettingzoo.test")
    from pelagrin_gym.response_parallel import SpillResponseParallel

    env = SpillResponseParallel.from_registered(env_id)
    pettingzoo_test.parallel_api_test(env, num_cycles=150)  # two episodes of 72 steps, then a reset
    pettingzoo_test.parallel_seed_test(lambda: SpillResponseParallel.from_registered(env_id))
    if env.joint.boat_count:
        boat_codes = 11 if env.joint.boom_m > 0 else 10  # headings, skim, and with booms laying one
        assert env.action_space("boat_0").n == boat_codes and env.action_space("drone_0").n == 9
        assert "own_recovered_m3" in env.observation_space("boat_0").spaces
        assert "own_recovered_m3" not in env.observation_space("drone_0").spaces


@pytest.mark.parametrize("cell_m", [1400.0, 700.0])
@pytest.mark.parametrize("radius_m", [1000.0, 3000.0])
def test_a_sweep_covers_the_swaths_ground_on_any_map_no_coarser_than_the_swath(cell_m, radius_m):
    from pelagrin_gym.flight import Flight

    side = int(120e3 / cell_m)
    flight = Flight(1, 25.0, 600.0, (side, side), (cell_m, cell_m), radius_m)
    rng = np.random.default_rng(0)
    areas = []
    for _ in range(64):
        flight.positions[0] = rng.uniform(30e3, 90e3, 2)
        ((start, end),) = flight.move([int(rng.integers(1, 9))])
        areas.append(len(flight.swept(start, end)) * cell_m**2)
    # A 15 km leg under a swath of half width r: a strip with a half disc at either end.
    assert np.mean(areas) == pytest.approx(15e3 * 2 * radius_m + math.pi * radius_m**2, rel=0.05)


def test_the_frame_shows_the_true_oil_beside_what_was_sensed():
    from pelagrin_gym.rendering import CAPTION_PIXELS, VIDEO_BLOCK
    from pelagrin_spill.pictures.run_pictures import SEA_COLOUR

    sea_rgb = [int(SEA_COLOUR[i : i + 2], 16) for i in (1, 3, 5)]
    env = SpillResponse(drones=1, sensor=Sensor(miss=1.0), render_mode="rgb_array")
    site = np.array(info_site(env, 6))
    env.reset(seed=6, options={"drone_cells": [site + (0, 4)]})
    env.step(np.array([0]))
    frame = env.render()
    renderer = env._renderer
    x0, y0, x1, y1 = renderer._window(site)
    panel = next(iter(renderer._panels.values()))
    p = panel.cell_pixels
    row = CAPTION_PIXELS + (y1 - y0 - 1 - (site[1] - y0)) * p + p // 2
    col = (site[0] - x0) * p + p // 2
    truth, sensed = frame[row, col], frame[row, col + panel.frame_size[0] + VIDEO_BLOCK]
    assert env.run.thickness_m()[tuple(site)] > 0
    assert list(sensed) == sea_rgb and list(truth) != sea_rgb  # the sensor missed everything


def test_the_observation_is_in_physical_terms():
    env = SpillResponse(drones=1, sensor=Sensor.perfect())
    site = np.array(info_site(env, 9))
    observation, info = env.reset(seed=9, options={"drone_cells": [site]})
    cell = np.asarray(env.cell_size_m)
    np.testing.assert_allclose(observation["incident"], (site + 0.5) * cell, rtol=1e-6)
    np.testing.assert_allclose(observation["drones"][0], (site + 0.5) * cell, rtol=1e-6)
    start = np.datetime64(info["start"])
    hour = (start - start.astype("datetime64[D]")) / np.timedelta64(1, "h")
    angle = 2 * np.pi * hour / 24
    np.testing.assert_allclose(observation["time_of_day"], [np.sin(angle), np.cos(angle)], atol=1e-6)
    observation, *_ = env.step(np.array([0]))
    # A perfect sensor over the slick reads its mass per area: the oil on the cell over the cell's area.
    run = env.run
    kg_per_m2 = run.particles_per_cell()[tuple(site)] * run.particle_volume_m3 * run.density_kg_m3 / (cell[0] * cell[1])
    assert kg_per_m2 > 0 and observation["oil_mass_per_area"][tuple(site)] == pytest.approx(kg_per_m2, rel=1e-6)
    assert observation["time_left"][0] == pytest.approx(1 - 1 / 72) and observation["hours_since_sensed"][tuple(site)] == 0


def test_the_observed_wind_is_the_forcing_files_at_the_incident_or_the_drawn_one():
    xr = pytest.importorskip("xarray")
    from pelagrin_spill.forcing.example import shipped_example_forcing

    env = SpillResponse(drones=1)
    observation, info = env.reset(seed=8)
    for _ in range(3):
        observation, *_ = env.step(np.array([0]))
    # The file's 10 m wind at the incident, half a step after the third step's end.
    lon, lat = env.sampler.map.georeference.lonlat_of((np.array(info["site"]) + 0.5).reshape(2, 1))
    when = np.datetime64(info["start"].split("+")[0]) + np.timedelta64(35, "m")
    with xr.open_dataset(shipped_example_forcing()[1]) as winds:
        at = winds.interp(valid_time=when, latitude=float(lat[0]), longitude=float(lon[0]) % 360.0)
        expected = [float(at["u10"]), float(at["v10"])]
    assert np.hypot(*expected) > 1.0
    np.testing.assert_allclose(observation["wind_m_s"], expected, atol=0.1)
    # A drawn wind of speed s from d degrees (clockwise from north) blows towards d + 180.
    env = SpillResponse(ScenarioSet(forced=False), drones=1)
    observation, _ = env.reset(seed=8)
    speed, source = env.spill.wind
    towards = np.radians(source + 180.0)
    np.testing.assert_allclose(observation["wind_m_s"], [speed * np.sin(towards), speed * np.cos(towards)], rtol=1e-5)
