"""SpillResponse: drones and boats answer a physical spill drawn from a scenario set.

Every episode draws a library ``Spill`` from ``scenarios`` for its ``split``
(see ``scenario_sampler``: spill site, start within the forcing, amount and
oil, or a uniform wind and current), and runs it in steps of
``time_step_min`` model minutes (default 10) for ``episode_hours`` (default
12 h, 72 steps), after which the episode is truncated; it terminates earlier
when no oil is left afloat. The oil strands on the coast (after an hour
against it) and is not weathered.

Agents, all of one fleet (the joint action is one code per agent, drones first):

- drones fly at ``drone_speed_m_s`` (default 25 m/s: 15 km a step) and carry
  a ``Sensor`` (``oil_sensor``: swath from height and field of view, Bonn
  appearance classes, missed sheen, noise; ``Sensor.perfect()`` reads the
  truth). They fly over land, at heights of their own, so they may share a cell.
  Action per drone: a heading code of ``drones.MOVES`` (0 stay .. 8).
  With ``drone_endurance_h``, each drone has that much flight from its base
  (the middle of its start cell) and code 9 (``endurance.RETURN``) flies it
  home; one that runs out away from its base is lost (``endurance``).
- boats (``boats``, default 0) sail at the ``Skimmer``'s speed in knots and
  keep to the sea; codes 0 .. 8 as the drones', and 9 skims the boat's cell
  (``skimmers``): the oil it recovers leaves the water through the
  simulator's particle removal and counts as ``recovered`` in the budget.
  Two boats never share a cell: a boat whose move would end on a cell
  another boat holds, held at the step's start or has just reached stays
  where it was. Boats see what the drones report, not more.
- booms (``boom_m`` > 0, the protect ids): each boat carries a boom of
  ``boom_m`` metres; code 10 (``BOOM``) lays it as a straight segment
  centred on the boat, across the boat's last heading (a boat that has not
  moved yet lays it north-south), and the boat stays where it is. Oil whose
  drift would cross a boom is held on its side (``booms``); laying it
  again takes it up from where it was.

Agents start on distinct sea cells within ``start_within_km`` of the spill,
or where ``reset``'s options ``drone_cells`` and ``boat_cells`` put them
((x, y) cells, boats on sea cells).

Observation (a Dict, physical units):

- ``oil_mass_per_area`` float32 (W, H), kg/m^2: what the sensors last
  reported of each cell (0 where never sensed or nothing seen);
- ``hours_since_sensed`` float32 (W, H), capped at the episode's length;
- ``incident`` float32 (2,): where the spill was reported, the middle of
  its source cell in metres (responders are told where it happened);
- ``wind_m_s`` float32 (2,): the wind (east, north) at the incident over
  the coming step, as a weather service reports it (the forcing's, or the
  drawn uniform wind), within +-``WIND_HIGH_M_S``;
- ``sea`` int8 (W, H); ``time_of_day`` float32 (2,), sine and cosine of the
  UTC hour's angle; ``time_left`` float32 (1,), the share of the episode left;
- ``drones`` float32 (K, 2) and, with boats, ``boats`` float32 (B, 2):
  positions in metres east and north of the map's south-west corner, and
  ``boat_recovered_m3`` float32 (B,), the oil each boat holds; with booms,
  ``booms`` float32 (B, 4), each boat's boom as the metres of its two ends
  (x0, y0, x1, y1), all 0 while it is not laid; with endurance,
  ``drone_endurance_h`` float32 (K,), the hours of flight each drone has
  left (0 once lost), and ``drone_bases`` float32 (K, 2), metres.

Reward, by ``task``, as a share of the oil released so far (so spills of
any size weigh alike, and an episode's return reads as a share of the spill):

- ``"survey"``: the oil on cells where a sensor detects oil and that no
  sensor looked at in the last ``revisit_min`` minutes (default 60): a
  patch of oil pays again when it is found again after that;
- ``"recover"``: the oil recovered in the step;
- ``"protect"``: minus the oil stranded in the step on the protected
  coast: the coastal cells within ``protect_km`` (default 25 km) of the
  coastal cell nearest the spill site (the boats recover oil before it
  strands, and booms hold it off the coast).

``info`` after every step: ``share_detected``, ``first_detection_h``,
``coverage``, ``repeated_coverage`` (``response_record``), the budget in
tonnes (``released_t``, ``afloat_t``, ``stranded_t``, ``off_map_t``,
``recovered_t``), ``protected_stranded_t`` and the scenario (``site``,
``start``, ``oil``, ``volume_m3``). A seed given to ``reset`` fixes the
episode to the bit; ``copy.deepcopy`` snapshots one (look-ahead planners). With
``render_mode="rgb_array"``, ``render()`` draws the truth beside what the
sensors reported (``response_rendering``).
"""

from __future__ import annotations

import copy
import math
from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium import spaces

from pelagrin_gym.booms import Booms
from pelagrin_gym.drones import MOVES
from pelagrin_gym.endurance import RETURN, Endurance
from pelagrin_gym.flight import HEADINGS, Flight
from pelagrin_gym.oil_sensor import Sensor
from pelagrin_gym.response_record import ResponseRecord
from pelagrin_gym.scenario_sampler import SPLITS, ScenarioSampler, ScenarioSet
from pelagrin_gym.skimmers import Skimmer, particles_to_take
from pelagrin_gym.spill_run import SpillRun
from pelagrin_spill.oil import builtin_oils
from pelagrin_spill.oil.stranding import coastal_cells

TASKS = ("survey", "recover", "protect")
SKIM = len(MOVES)  # a boat's action code for skimming its cell
BOOM = SKIM + 1  # a boat's action code for laying its boom, with booms
INT32_MAX = 2**31 - 1
WIND_HIGH_M_S = 60.0  # beyond a hurricane's sustained wind: no response flies or sails in it


class SpillResponse(gym.Env):
    metadata = {"render_modes": ["rgb_array"], "render_fps": 6}

    def __init__(
        self,
        scenarios: ScenarioSet | None = None,
        *,
        split: str = "train",
        task: str = "survey",
        drones: int = 2,
        boats: int = 0,
        time_step_min: float = 10.0,
        episode_hours: float = 12.0,
        drone_speed_m_s: float = 25.0,
        sensor: Sensor | None = None,
        skimmer: Skimmer | None = None,
        revisit_min: float = 60.0,
        start_within_km: float = 20.0,
        protect_km: float = 25.0,
        boom_m: float = 0.0,
        drone_endurance_h: float | None = None,
        render_mode: str | None = None,
    ) -> None:
        if split not in SPLITS:
            raise ValueError(f"split must be one of {SPLITS}, got {split!r}")
        if task not in TASKS:
            raise ValueError(f"task must be one of {TASKS}, got {task!r}")
        if drones < 0 or boats < 0 or drones + boats == 0:
            raise ValueError(f"an environment needs an agent: got {drones} drones and {boats} boats")
        if task == "recover" and boats == 0:
            raise ValueError('task "recover" needs boats')
        if not (math.isfinite(boom_m) and boom_m >= 0):
            raise ValueError(f"boom_m must be a length of 0 or more metres, got {boom_m!r}")
        if drone_endurance_h is not None and not (math.isfinite(drone_endurance_h) and drone_endurance_h > 0):
            raise ValueError(f"drone_endurance_h must be None or a positive number of hours, got {drone_endurance_h!r}")
        if boom_m > 0 and boats == 0:
            raise ValueError("booms are laid by boats: boom_m > 0 needs boats")
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None or one of {self.metadata['render_modes']}, got {render_mode!r}")
        self.scenarios = ScenarioSet() if scenarios is None else scenarios
        self.split, self.task = split, task
        self.drone_count, self.boat_count = int(drones), int(boats)
        self.step_s = float(time_step_min) * 60.0
        self.episode_steps = int(round(episode_hours * 3600.0 / self.step_s))
        if self.episode_steps < 1:
            raise ValueError("an episode must last at least one step")
        self.sensor = Sensor() if sensor is None else sensor
        self.skimmer = Skimmer() if skimmer is None else skimmer
        self.drone_speed_m_s = float(drone_speed_m_s)
        self.revisit_steps = max(int(round(revisit_min * 60.0 / self.step_s)), 0)
        self.start_within_m = float(start_within_km) * 1000.0
        self.protect_m = float(protect_km) * 1000.0
        self.boom_m = float(boom_m)
        self.endurance_h = None if drone_endurance_h is None else float(drone_endurance_h)
        self.render_mode = render_mode

        self.sampler = ScenarioSampler(self.scenarios, split, self.episode_steps * self.step_s / 3600.0, self.step_s)
        self.sea = self.sampler.sea
        self._sea_int8 = self.sea.astype(np.int8)
        width, height = self.sea.shape
        self.cell_size_m = self.sampler.cell_size_m
        self.cell_area_m2 = self.cell_size_m[0] * self.cell_size_m[1]
        self.extent_m = np.array(self.cell_size_m) * np.array([width, height])
        self.coast = coastal_cells(np.asarray(self.sampler.map.grid))

        densest = max(builtin_oils()[name].density_kg_m3 for name in self.scenarios.oils)
        # The thickest a cell can get: the cap's millimetre, or the whole spill on one cell.
        self.mass_per_area_high = densest * max(1e-3, self.scenarios.volume_m3[1] / self.cell_area_m2)
        boat_codes = BOOM + 1 if self.boom_m > 0 else SKIM + 1
        drone_codes = RETURN + 1 if self.endurance_h is not None else len(MOVES)
        self.action_space = spaces.MultiDiscrete([drone_codes] * self.drone_count + [boat_codes] * self.boat_count)
        self.observation_space = self._observation_space()
        self.run: SpillRun | None = None
        self._step = 0
        self._swept = np.zeros(0, dtype=np.int64)
        self._renderer = None
        if render_mode == "rgb_array":
            from pelagrin_gym.response_rendering import ResponseRenderer

            self._renderer = ResponseRenderer(self.sea, self.cell_size_m)

    def _observation_space(self) -> spaces.Dict:
        shape = self.sea.shape
        extent = self.extent_m.astype(np.float32)
        layers = {
            "oil_mass_per_area": spaces.Box(0.0, np.float32(self.mass_per_area_high), shape=shape, dtype=np.float32),
            "hours_since_sensed": spaces.Box(0.0, np.float32(self._stale_cap_h), shape=shape, dtype=np.float32),
            "incident": spaces.Box(0.0, extent, dtype=np.float32),
            "wind_m_s": spaces.Box(-WIND_HIGH_M_S, WIND_HIGH_M_S, shape=(2,), dtype=np.float32),
            "sea": spaces.Box(0, 1, shape=shape, dtype=np.int8),
            "time_of_day": spaces.Box(-1.0, 1.0, shape=(2,), dtype=np.float32),
            "time_left": spaces.Box(0.0, 1.0, shape=(1,), dtype=np.float32),
        }
        if self.drone_count:
            layers["drones"] = spaces.Box(0.0, np.tile(extent, (self.drone_count, 1)), dtype=np.float32)
        if self.boat_count:
            layers["boats"] = spaces.Box(0.0, np.tile(extent, (self.boat_count, 1)), dtype=np.float32)
            most = np.float32(self.scenarios.volume_m3[1])
            layers["boat_recovered_m3"] = spaces.Box(0.0, most, shape=(self.boat_count,), dtype=np.float32)
        if self.endurance_h is not None and self.drone_count:
            layers["drone_endurance_h"] = spaces.Box(0.0, np.float32(self.endurance_h), shape=(self.drone_count,),
                                                     dtype=np.float32)
            layers["drone_bases"] = spaces.Box(0.0, np.tile(extent, (self.drone_count, 1)), dtype=np.float32)
        if self.boom_m > 0:
            layers["booms"] = spaces.Box(0.0, np.tile(extent, (self.boat_count, 2)), dtype=np.float32)
        return spaces.Dict(layers)

    @property
    def _stale_cap_h(self) -> float:
        return self.episode_steps * self.step_s / 3600.0

    # -- Gymnasium API -------------------------------------------------------

    def reset(self, *, seed: int | None = None, options: dict[str, Any] | None = None):
        super().reset(seed=seed)
        rng = self.np_random
        simulator_seed = int(rng.integers(0, INT32_MAX))
        self.spill = self.sampler.draw(rng, simulator_seed)
        self.run = SpillRun(self.spill.scenario(), simulator_seed)
        site = np.asarray(self.spill.cells[0])
        starts = self._start_cells(site, rng)
        options = options or {}
        for key, part in (("drone_cells", slice(0, self.drone_count)), ("boat_cells", slice(self.drone_count, None))):
            if key in options:
                starts[part] = np.asarray(options[key], dtype=np.int64).reshape(-1, 2)
        shape = self.sea.shape
        self.drones = Flight(self.drone_count, self.drone_speed_m_s, self.step_s, shape, self.cell_size_m,
                             self.sensor.swath_radius_m)
        self.boats = Flight(self.boat_count, self.skimmer.speed_m_s, self.step_s, shape, self.cell_size_m,
                            self.skimmer.swath_m / 2, sea=self.sea)
        self.drones.place(starts[: self.drone_count])
        self.boats.place(starts[self.drone_count :])
        self.endurance = None
        if self.endurance_h is not None:
            self.endurance = Endurance(self.drones, self.endurance_h * 3600.0, self.step_s)
        self.boat_recovered_m3 = np.zeros(self.boat_count)
        self._carry = np.zeros(self.boat_count)  # recovered volume short of a whole particle, m^3
        self._boat_heading = np.tile([1.0, 0.0], (self.boat_count, 1))
        if self.boom_m > 0:
            self.run.booms = Booms(self.boat_count)
        self.record = ResponseRecord(self.sea, self.revisit_steps, self.step_s / 3600.0)
        self.protected = self._protected_coast(site)
        self._protected_before = 0
        self._step = 0
        self._swept = np.zeros(0, dtype=np.int64)
        return self._observation(), self._info()

    def step(self, action):
        if self.run is None:
            raise RuntimeError("call reset() before step()")
        if self._step >= self.episode_steps:
            # The forcing is read for the episode's period alone.
            raise RuntimeError(f"the episode ended after its {self.episode_steps} steps: call reset()")
        codes = np.asarray(action)
        if codes.shape != self.action_space.shape or codes.dtype.kind not in "iu" or not self.action_space.contains(
            codes.astype(np.int64)
        ):
            raise ValueError(f"an action is {self.action_space.shape[0]} codes within {self.action_space}; got {action!r}")
        codes = codes.astype(np.int64).tolist()
        drone_codes, boat_codes = codes[: self.drone_count], codes[self.drone_count :]
        paths = self.drones.move(drone_codes) if self.endurance is None else self.endurance.fly(drone_codes)
        self._move_boats(boat_codes)
        self._lay_booms(boat_codes)
        recovered = self._skim(boat_codes)
        self.run.step()
        self._step += 1
        mass = self.run.particles_per_cell() * self.run.particle_kg
        fresh_kg = self._sense(paths, mass)
        protected_now = int(self.run.stranding.per_cell[self.protected].sum()) if self.run.stranding else 0
        protected_kg = (protected_now - self._protected_before) * self.run.particle_kg
        self._protected_before = protected_now
        reward = {"survey": fresh_kg, "recover": recovered * self.run.particle_kg, "protect": -protected_kg}[self.task]
        terminated = self.run.afloat_particles == 0 and self._released_all()
        truncated = self._step >= self.episode_steps
        share = reward / (self.run.released * self.run.particle_kg)
        return self._observation(), share, terminated, truncated, self._info(mass)

    def render(self):
        """The truth beside what the sensors reported (``response_rendering``), with ``render_mode="rgb_array"``."""
        if self._renderer is None or self.run is None:
            return None
        agents = np.concatenate([self.drones.cells(), self.boats.cells()])
        hour = self.spill_hour(self._step)
        caption = f"{int(hour):02d}:{int(round(hour % 1 * 60)) % 60:02d} UTC, step {self._step}"
        site = np.asarray(self.spill.cells[0])
        booms = self.run.booms.laid if self.run.booms is not None else []
        return self._renderer.draw(self.run.thickness_m(), self.record.reported_m, agents, self._swept, site, caption,
                                   booms)

    # -- copies --------------------------------------------------------------

    # Read-only once built: a snapshot shares them, which keeps snapshots cheap for look-ahead planners.
    _SHARED = ("scenarios", "sampler", "sea", "_sea_int8", "coast", "sensor", "skimmer", "spill", "_renderer")

    def __copy__(self) -> SpillResponse:
        """A snapshot that goes on exactly as the original would (see ``SpillSurvey.__copy__``)."""
        return copy.deepcopy(self)

    def __deepcopy__(self, memo: dict[int, Any]) -> SpillResponse:
        twin = object.__new__(type(self))
        memo[id(self)] = twin
        for name, value in self.__dict__.items():
            setattr(twin, name, value if name in self._SHARED else copy.deepcopy(value, memo))
        return twin

    # -- parts of a step -----------------------------------------------------

    def _start_cells(self, site: np.ndarray, rng: np.random.Generator) -> np.ndarray:
        sea = np.argwhere(self.sea)
        distance = np.hypot(*((sea - site) * np.asarray(self.cell_size_m)).T)
        near = sea[distance <= self.start_within_m]
        count = self.drone_count + self.boat_count
        if len(near) < count:
            near = sea[np.argsort(distance, kind="stable")[:count]]
        return near[rng.choice(len(near), size=count, replace=False)]

    def _protected_coast(self, site: np.ndarray) -> np.ndarray:
        coast = np.argwhere(self.coast)
        protected = np.zeros(self.sea.shape, dtype=bool)
        if len(coast):
            metres = np.asarray(self.cell_size_m)
            nearest = coast[np.argmin(np.hypot(*((coast - site) * metres).T))]
            within = np.hypot(*((coast - nearest) * metres).T) <= self.protect_m
            protected[coast[within, 0], coast[within, 1]] = True
        return protected

    def _move_boats(self, codes: list[int]) -> None:
        # Cells boats hold at the step's start are closed to the others, so a boat sent back never meets one.
        taken = {tuple(cell) for cell in self.boats.cells().tolist()}
        before = self.boats.positions.copy()
        start_cells = self.boats.cells()
        self.boats.move([code if code < SKIM else 0 for code in codes])
        for k, code in enumerate(codes):
            if 0 < code < SKIM:
                self._boat_heading[k] = HEADINGS[code]
        for k, cell in enumerate(self.boats.cells().tolist()):
            if cell == start_cells[k].tolist():
                continue
            if tuple(cell) in taken:
                self.boats.positions[k] = before[k]
            else:
                taken.add(tuple(cell))

    def _lay_booms(self, codes: list[int]) -> None:
        for k, code in enumerate(codes):
            if code == BOOM:
                across = np.array([-self._boat_heading[k, 1], self._boat_heading[k, 0]]) * (self.boom_m / 2)
                ends = np.clip(self.boats.positions[k] + np.array([-across, across]), 0.0, self.extent_m)
                self.run.booms.lay(k, *(ends / np.asarray(self.cell_size_m)))

    def _skim(self, codes: list[int]) -> int:
        """Recovers the oil the skimming boats take; returns the particles taken out of the water."""
        taken = 0
        thickness = self.run.thickness_m()
        for k, code in enumerate(codes):
            if code != SKIM:
                continue
            cell = self.boats.cells()[k]
            volume = self.skimmer.recoverable_m3(float(thickness[cell[0], cell[1]]), self.step_s) + self._carry[k]
            whole = int(volume // self.run.particle_volume_m3)
            ids = particles_to_take(self.run.sim.contamination_position, self.run.sim.particle_ids, cell, whole)
            # A cell with less oil than the skimmer could take gives what it has, and the carry ends.
            self._carry[k] = volume - whole * self.run.particle_volume_m3 if len(ids) == whole else 0.0
            self.run.remove(ids)
            self.boat_recovered_m3[k] += len(ids) * self.run.particle_volume_m3
            taken += len(ids)
            thickness = self.run.thickness_m()
        return taken

    def _sense(self, paths: list[tuple[np.ndarray, np.ndarray]], mass: np.ndarray) -> float:
        if not paths:
            self._swept = np.zeros(0, dtype=np.int64)
            return 0.0
        flat = np.unique(np.concatenate([self.drones.swept(start, end) for start, end in paths]))
        self._swept = flat
        truth = self.run.thickness_m().flat[flat]
        reported = self.sensor.read(truth, self.np_random)
        return self.record.sense(flat, reported, mass, self._step)

    def _released_all(self) -> bool:
        release = self.run.scenario.release
        return release is None or release.released_by(self._step - 1) >= release.particles

    # -- what the agent sees -------------------------------------------------

    def _observation(self) -> dict[str, np.ndarray]:
        hours = self.spill_hour(self._step)
        angle = 2 * math.pi * hours / 24.0
        density = self.run.density_kg_m3
        observation = {
            "oil_mass_per_area": np.minimum(self.record.reported_m * density, self.mass_per_area_high).astype(np.float32),
            "hours_since_sensed": self.record.hours_since_sensed(self._step, self._stale_cap_h),
            "incident": self._metres((np.asarray(self.spill.cells[0], dtype=np.float64) + 0.5) * self.cell_size_m),
            "wind_m_s": np.clip(self.run.wind_m_s(self.spill.cells[0]), -WIND_HIGH_M_S, WIND_HIGH_M_S).astype(np.float32),
            "sea": self._sea_int8.copy(),
            "time_of_day": np.array([math.sin(angle), math.cos(angle)], dtype=np.float32),
            "time_left": np.array([1.0 - self._step / self.episode_steps], dtype=np.float32),
        }
        if self.drone_count:
            observation["drones"] = self._metres(self.drones.positions)
        if self.boat_count:
            observation["boats"] = self._metres(self.boats.positions)
            observation["boat_recovered_m3"] = np.minimum(
                self.boat_recovered_m3, self.scenarios.volume_m3[1]
            ).astype(np.float32)
        if self.endurance is not None and self.drone_count:
            observation["drone_endurance_h"] = np.clip(self.endurance.left_s / 3600.0, 0.0, self.endurance_h).astype(np.float32)
            observation["drone_bases"] = self._metres(self.endurance.bases)
        if self.boom_m > 0:
            observation["booms"] = self._boom_ends_m()
        return observation

    def _boom_ends_m(self) -> np.ndarray:
        ends = np.zeros((self.boat_count, 4), dtype=np.float32)
        for k, segment in enumerate(self.run.booms.segments):
            if segment is not None:
                ends[k] = self._metres(np.array(segment) * np.asarray(self.cell_size_m)).ravel()
        return ends

    def _metres(self, positions: np.ndarray) -> np.ndarray:
        return np.minimum(positions.astype(np.float32), self.extent_m.astype(np.float32))

    def spill_hour(self, step: int) -> float:
        """The UTC hour of day (0 .. 24) at ``step``."""
        start = self.run.scenario.clock.start
        return (start.hour + start.minute / 60.0 + step * self.step_s / 3600.0) % 24.0

    def _info(self, mass: np.ndarray | None = None) -> dict[str, Any]:
        if mass is None:
            mass = self.run.particles_per_cell() * self.run.particle_kg
        budget = {f"{name}_t": kg / 1000.0 for name, kg in self.run.budget_kg().items()}
        protected = int(self.run.stranding.per_cell[self.protected].sum()) if self.run.stranding else 0
        return {
            **self.record.metrics(mass, self._step),
            **budget,
            "protected_stranded_t": protected * self.run.particle_kg / 1000.0,
            "site": tuple(int(v) for v in self.spill.cells[0]),
            "start": self.run.scenario.clock.start.isoformat(),
            "oil": self.spill.oil,
            "volume_m3": float(self.spill.volume_m3),
        }
