"""SpillSurvey: K drones fly over a map and look for oil while the spill drifts.

One environment step: every drone makes its move, the simulator advances
``simulator_steps`` steps, the drones sense the cells within their footprint
and the reward is paid (the rule and its reasons are in ``sensing``). An
episode is truncated after ``max_episode_steps`` steps (``DEFAULT_EPISODE_STEPS``
when none is given, so that every episode ends) and terminates when the
sources have spent their fuel (or there is no source) and no particle is
afloat. The simulator does not expose its fuel; it is replayed from ``flow``,
``dt`` and the number of sources, which is exact as long as no spawn falls
outside the map (drawn sources keep clear of the edges for that reason).

Every episode runs on a new simulator (its fuel is a budget for its whole
life, so a reset alone would not refill it), seeded from the environment's
``np_random``: one seed given to ``reset`` fixes the episode.
"""

from __future__ import annotations

import copy
import math
import os
from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium import spaces

from pelagrin_gym.bounds import density_bound, reward_bounds
from pelagrin_gym.drones import MOVES, Fleet
from pelagrin_gym.observations import (
    OBSERVATION_FORMATS,
    OBSERVE_MODES,
    dict_observation,
    image_observation,
    observation_space,
)
from pelagrin_gym.rendering import FrameRenderer
from pelagrin_gym.sensing import MAX_STEP, SensingRecord
from pelagrin_gym.survey_map import INT32_MAX, load_map, source_candidates
from pelagrin_spill.oil.fuel import FuelLedger

# Without it an episode on a large map could last for ever: drawn winds and
# currents may hold the oil inside the map, and the spill then never ends.
# Five times the longest registered episode, so no registered length reaches it.
DEFAULT_EPISODE_STEPS = 2000


class SpillSurvey(gym.Env):
    """Spill-survey environment on the pelagrin drift simulator.

    Map: ``map`` is a map file path, an int32 matrix ``grid[x, y]`` (value 1
    is sea) or None for the map installed with the package.

    Simulator parameters (the class ``pelagrin.pelagrin``'s, without the
    leading underscore): ``dt``, ``kw``, ``kc``, ``gamma``, ``flow``,
    ``number_of_sources``, ``max_contamination_value``, ``source_fuel``,
    ``triangular``. The defaults are the class's, except ``dt`` = 1.0 and
    ``flow`` = 5.0: with the class's ``dt`` of 10 the oil drifts ten cells a
    step and all of its fuel is out in two steps, too fast for a drone that
    flies one cell a step.

    Scenario: ``sources`` (a sequence of (x, y) sea cells; None draws them
    every episode, see ``source_candidates``), ``wind`` ((wx, wy); None draws it),
    ``currents`` ((v, u), each of the map's rows x cols, element (y, x), as
    ``reset`` takes them; None generates them), ``drone_start`` ((K, 2) cells;
    None draws them uniformly over the map from ``np_random``).

    Observation (``observe="partial"``): ``sensed_density`` (float32 W x H, the
    density each cell showed when it was last sensed, 0 where never),
    ``steps_since_sensed`` (int32 W x H, capped at ``staleness_cap``, which
    a never-sensed cell also reads), ``sea`` (int8 W x H, 1 on sea cells) and
    ``drones`` (int32 K x 2, cells (x, y)). With ``observe="full"`` the first
    two are replaced by ``density``, the whole normalised density. With
    ``observation_format="image"`` the same comes as float32 channels (C, W, H)
    (see ``observations``). Every bound is the largest value that can occur;
    ``density_high`` is the density's (see ``bounds``), ``reward_bounds`` the
    lowest and highest reward of a step.

    Episode length: ``max_episode_steps`` truncates an environment built
    directly; left None, the environment truncates at ``DEFAULT_EPISODE_STEPS``
    (``episode_limit``), a backstop that only ends episodes a limit of
    Gymnasium's would not: the registered ones leave it None and end their
    episodes by Gymnasium's ``TimeLimit`` with their registered length, which
    is shorter (see ``registration``).

    Action: one move code per drone: 0 stay, 1 north (+y), 2 south, 3 east
    (+x), 4 west, and with ``diagonal_moves`` 5 north-east, 6 north-west,
    7 south-east, 8 south-west. A move off the map leaves the drone in place
    (and costs nothing); drones may fly over land.
    """

    # 10 frames a second: 100 ms a frame, which a GIF can hold (it counts hundredths).
    metadata = {"render_modes": ["rgb_array"], "render_fps": 10}

    def __init__(
        self,
        map: str | os.PathLike | np.ndarray | None = None,  # noqa: A002 - the word users look for
        *,
        drones: int = 2,
        footprint_radius: int = 3,
        diagonal_moves: bool = False,
        observe: str = "partial",
        observation_format: str = "dict",
        revisit_window: int = 10,
        move_cost: float = 0.01,
        max_episode_steps: int | None = None,
        staleness_cap: int = 255,
        simulator_steps: int = 1,
        gaussian: bool = False,
        dt: float = 1.0,
        kw: float = 0.5,
        kc: float = 1.0,
        gamma: float = 1.0,
        flow: float = 5.0,
        number_of_sources: int | None = None,
        max_contamination_value: int = 5,
        source_fuel: int = 1000,
        triangular: bool = False,
        sources=None,
        wind=None,
        currents=None,
        drone_start=None,
        render_mode: str | None = None,
        cell_pixels: int | None = None,
    ) -> None:
        self.survey_map = load_map(map)
        width, height = self.survey_map.shape
        self.drone_count = _whole(drones, "drones", 1)
        # A disc wider than the map covers nothing more, and its offsets take (2r + 1)^2 memory.
        self.footprint_radius = _whole(footprint_radius, "footprint_radius", 0, max(width, height))
        self.revisit_window = _whole(revisit_window, "revisit_window", 0, MAX_STEP)
        if max_episode_steps is not None:
            max_episode_steps = _whole(max_episode_steps, "max_episode_steps", 1, MAX_STEP)
        self.max_episode_steps = max_episode_steps
        self.episode_limit = DEFAULT_EPISODE_STEPS if max_episode_steps is None else max_episode_steps
        self.staleness_cap = _whole(staleness_cap, "staleness_cap", 1, MAX_STEP)
        self.simulator_steps = _whole(simulator_steps, "simulator_steps", 1)
        self.move_cost = _finite(move_cost, "move_cost")
        if observe not in OBSERVE_MODES:
            raise ValueError(f"observe must be one of {OBSERVE_MODES}, got {observe!r}")
        self.observe = observe
        if observation_format not in OBSERVATION_FORMATS:
            raise ValueError(f"observation_format must be one of {OBSERVATION_FORMATS}, got {observation_format!r}")
        self.observation_format = observation_format
        self.gaussian = bool(gaussian)
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None or one of {self.metadata['render_modes']}, got {render_mode!r}")
        self.render_mode = render_mode

        self.sources = _sources(sources, self.survey_map.sea)
        if number_of_sources is None:
            number_of_sources = 3 if self.sources is None else self.sources.shape[1]
        self.parameters = {
            "_dt": _finite(dt, "dt"),
            "_kw": _finite(kw, "kw"),
            "_kc": _finite(kc, "kc"),
            "_gamma": _finite(gamma, "gamma"),
            "_flow": _finite(flow, "flow"),
            "_number_of_sources": _whole(number_of_sources, "number_of_sources", 0, INT32_MAX),
            # A cap below 1 makes the normalised density infinite or NaN.
            "_max_contamination_value": _whole(max_contamination_value, "max_contamination_value", 1, INT32_MAX),
            "_source_fuel": _whole(source_fuel, "source_fuel", 0, INT32_MAX),
            "_triangular": bool(triangular),
        }
        if self.sources is not None and self.sources.shape[1] != number_of_sources:
            raise ValueError(f"{self.sources.shape[1]} sources given but number_of_sources is {number_of_sources}")
        self.wind = None if wind is None else _vector(wind, "wind", (2,))
        self.currents = None if currents is None else tuple(
            _vector(c, name, (height, width)) for c, name in zip(currents, ("currents[0] (v)", "currents[1] (u)"), strict=True)
        )
        self.drone_start = None if drone_start is None else _drone_cells(drone_start, self.drone_count, (width, height))

        move_count = len(MOVES) if diagonal_moves else 5
        self.action_space = spaces.MultiDiscrete(np.full(self.drone_count, move_count, dtype=np.int64))
        p = self.parameters
        # The most sources on one cell: drawn ones may all fall on the same cell.
        if self.sources is None:
            stacked = p["_number_of_sources"]
        else:
            stacked = int(np.unique(self.sources, axis=1, return_counts=True)[1].max(initial=0))
        self.density_high = density_bound(
            self.survey_map.sea, p["_number_of_sources"], stacked, p["_source_fuel"], p["_max_contamination_value"]
        )
        self.observation_space = observation_space(
            observe, observation_format, (width, height), self.drone_count, self.density_high, self.staleness_cap
        )
        self.reward_bounds = reward_bounds(
            self.drone_count, self.footprint_radius, move_count, self.revisit_window, self.move_cost, self.density_high
        )

        self._source_cells = source_candidates(self.survey_map.sea, self.parameters["_gamma"])
        self.fleet = Fleet((width, height), self.drone_count, self.footprint_radius, move_count)
        self.record = SensingRecord((width, height), self.revisit_window, self.staleness_cap)
        self._sea_int8 = self.survey_map.sea.astype(np.int8)
        if cell_pixels is not None:
            cell_pixels = _whole(cell_pixels, "cell_pixels", 1, 64)
        self._renderer = FrameRenderer(self.survey_map.sea, cell_pixels) if render_mode == "rgb_array" else None
        self.simulator = None
        self._ledger = None
        self._density = np.zeros((width, height))
        self._step = 0

    # -- Gymnasium API -------------------------------------------------------

    def reset(self, *, seed: int | None = None, options: dict[str, Any] | None = None):
        simulator_seed, given, start = self.draw_episode(seed)
        simulator = self.survey_map.simulator(**self.parameters, _random_seed=simulator_seed)
        simulator.reset(**given)
        self.begin_episode(simulator, start)
        self._density = self.simulator.get_normalized_density(self.gaussian)
        self._covered = self.fleet.covered_cells()
        self.record.sense(self._covered, self._density, 0)
        return self._observation(), self._info(fresh_oil=0.0, moves=0)

    def draw_episode(self, seed: int | None = None) -> tuple[int, dict[str, np.ndarray], np.ndarray]:
        """What a reset draws from ``np_random``, in its order: the simulator's seed, the
        arguments of its ``reset`` (the sources, and the wind and currents when given) and
        the drones' cells. A vector environment that builds the simulators itself
        (``survey_vector``) draws through this, so its episodes are the reset's."""
        super().reset(seed=seed)
        # -1 would ask the module for a random seed; 0 .. 2^31 - 2 are plain seeds.
        simulator_seed = int(self.np_random.integers(0, INT32_MAX))
        if self.sources is None:
            picks = self.np_random.integers(0, len(self._source_cells), size=self.parameters["_number_of_sources"])
            sources = np.asfortranarray(self._source_cells[picks].T, dtype=np.int32)
        else:
            sources = self.sources
        if self.drone_start is None:
            start = self.np_random.integers(0, self.fleet.shape, size=(self.drone_count, 2))
        else:
            start = self.drone_start
        given = {"_source_points_pos": sources}
        if self.wind is not None:
            given["_wind_speed"] = self.wind
        if self.currents is not None:
            given["_v"], given["_u"] = self.currents
        return simulator_seed, given, start

    def begin_episode(self, simulator, start: np.ndarray) -> None:
        """Starts an episode on ``simulator`` (built and reset from ``draw_episode``) with the
        drones on ``start``: step 0, a full fuel budget, nothing sensed yet."""
        self.simulator = simulator
        p = self.parameters
        self._ledger = FuelLedger(p["_source_fuel"], p["_flow"], p["_dt"], p["_number_of_sources"])
        self._step = 0
        self.fleet.place(start)
        self.record.clear()

    def step(self, action):
        if self.simulator is None:
            raise RuntimeError("call reset() before step()")
        moves = self.fleet.move(action)
        for _ in range(self.simulator_steps):
            self.simulator.step()
            self._ledger.step()
        self._step += 1
        self._density = self.simulator.get_normalized_density(self.gaussian)
        self._covered = self.fleet.covered_cells()
        fresh_oil = self.record.sense(self._covered, self._density, self._step)
        reward = fresh_oil - self.move_cost * moves
        terminated = self.particles_afloat == 0 and self._emission_over()
        truncated = self._step >= self.episode_limit
        return self._observation(), reward, terminated, truncated, self._info(fresh_oil, moves)

    def render(self):
        if self._renderer is None or self.simulator is None:
            return None
        return self._renderer.draw(self._density, self.fleet.positions, self._covered, self._step)

    # -- copies --------------------------------------------------------------

    def __copy__(self) -> SpillSurvey:
        """An environment with an episode of its own, as ``copy.deepcopy`` makes it.

        Copies and pickles hold the whole state, the simulator's generator and the
        environment's own included, so a copy made at any point of an episode
        goes on exactly as the original would: a planner can clone a state and
        roll it out. A shallow copy would share the simulator, the drones and
        the sensing record with the original, and each would step the other's.
        """
        return copy.deepcopy(self)

    # -- state ---------------------------------------------------------------

    def _emission_over(self) -> bool:
        # Without a source no fuel can be spent, and no oil can appear either.
        return self._ledger.fuel <= 0 or self.parameters["_number_of_sources"] == 0

    @property
    def elapsed_steps(self) -> int:
        """Steps since the last reset."""
        return self._step

    @property
    def particles_afloat(self) -> int:
        return int(self.simulator.contamination_position.shape[1])

    @property
    def density(self) -> np.ndarray:
        """The normalised density (W, H) after the last step, as the reward saw it."""
        return self._density

    def _observation(self):
        build = image_observation if self.observation_format == "image" else dict_observation
        sea = self.survey_map.sea if self.observation_format == "image" else self._sea_int8
        return build(self.observe, self._density, self.record, self._step, sea, self.fleet.positions)

    def _info(self, fresh_oil: float, moves: int) -> dict[str, Any]:
        return {
            "fresh_oil": fresh_oil,
            "moves": moves,
            "particles_afloat": self.particles_afloat,
            "fuel_left": self._ledger.fuel,
        }


def _whole(value, name: str, low: int, high: int = INT32_MAX) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be a whole number, got {value!r}")
    if not low <= value <= high:
        raise ValueError(f"{name} must lie in [{low}, {high}], got {value}")
    return int(value)


def _finite(value, name: str) -> float:
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return number


def _vector(value, name: str, shape: tuple[int, ...]) -> np.ndarray:
    array = np.asarray(value, dtype=np.float64)
    if array.shape != shape:
        raise ValueError(f"{name} must have shape {shape}, got {array.shape}")
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must hold finite numbers")
    return array


def _cells(value, name: str, shape: tuple[int, int]) -> np.ndarray:
    """(n, 2) whole-number cells inside a W x H map."""
    array = np.asarray(value)
    if array.size == 0:
        array = np.zeros((0, 2), dtype=np.int64)
    if array.ndim != 2 or array.shape[1] != 2 or not np.issubdtype(array.dtype, np.integer):
        raise ValueError(f"{name} must be a sequence of (x, y) integer cells, got {value!r}")
    outside = (array < 0) | (array >= np.array(shape))
    if outside.any():
        bad = array[np.any(outside, axis=1)][0]
        raise ValueError(f"{name}: cell ({bad[0]}, {bad[1]}) is outside the {shape[0]} x {shape[1]} map")
    return array.astype(np.int64)


def _sources(value, sea: np.ndarray) -> np.ndarray | None:
    """Given sources as the (2, n) int32 matrix ``reset`` takes; each must be a sea cell."""
    if value is None:
        return None
    cells = _cells(value, "sources", sea.shape)
    on_land = ~sea[cells[:, 0], cells[:, 1]]
    if on_land.any():
        bad = cells[on_land][0]
        raise ValueError(f"sources: cell ({bad[0]}, {bad[1]}) is not a sea cell")
    return np.asfortranarray(cells.T, dtype=np.int32)


def _drone_cells(value, count: int, shape: tuple[int, int]) -> np.ndarray:
    cells = _cells(value, "drone_start", shape)
    if cells.shape[0] != count:
        raise ValueError(f"drone_start must give {count} cells, one per drone, got {cells.shape[0]}")
    return cells
