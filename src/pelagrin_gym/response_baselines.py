"""Planners to compare learned policies with on SpillResponse, from knowing nothing to knowing everything.

Each is made as ``Policy(env, seed)`` and called with an observation; it
returns the joint action (one code per agent, drones first).

- ``random``: samples the action space.
- ``lawnmower``: every agent flies to the reported incident, then sweeps a
  box from there in legs of ``leg_steps`` steps east and west (every other
  agent west first), one step north between legs, back south at the box's
  top; a boat skims wherever oil has been reported on its cell.
- ``greedy``: a drone takes the move whose sweep covers most cells where oil
  was reported and no sensor has looked within the revisit window, and after
  them the most sea unseen for longest, the nearer the reported incident the
  better; with no such oil within a move but
  some further off, it heads for the nearest. Drones choose in order, and a
  cell an earlier drone sweeps is worth nothing to the later ones, so they
  spread out. A boat skims where oil is reported on its cell, else heads for
  the nearest reported oil no other boat heads for.
- ``boom``: greedy, but where the boats carry booms (the protect ids) each
  boat first sails to a point ``offshore_m`` off the coastal cell nearest
  the incident, on the line from the incident to it (the boats side by
  side along the coast, a boom's length apart), and lays its boom there,
  across its way in, so along the coast; then it skims as greedy's boats.
  A boat that has not got there within ``lay_within_steps`` lays it where
  it is.
- drones with endurance (``drone_endurance_h``): lawnmower's, greedy's and
  the planners built on greedy fly home (``RETURN``) once one more step
  away would leave them too little flight to come back, and take off again
  once landed.
- ``lookahead``: for each agent in turn, each of its codes is tried on a
  snapshot of the environment (``copy.deepcopy``) followed by ``horizon``
  steps of greedy; the code with the largest return is kept (greedy's own
  where none does better). The snapshot
  carries the simulator's state and generator, so the planner foresees the
  drift exactly: a planner with a perfect forecast, not a fair rival.
- ``oracle``: greedy on the truth (the oil's true thickness, and where it
  lies whether sensed or not), the upper reference.
"""

from __future__ import annotations

import copy

import numpy as np

from pelagrin_gym.flight import HEADINGS
from pelagrin_gym.endurance import RETURN
from pelagrin_gym.response_env import BOOM, SKIM

NEAR_M = 10_000.0  # the distance from the incident at which unseen sea is worth half as much


def _towards(position: np.ndarray, target: np.ndarray, reach: float, extent: np.ndarray) -> int:
    after = np.clip(position + HEADINGS * reach, 0.0, extent)
    return int(np.argmin(np.hypot(*(after - target).T)))


class RandomResponse:
    def __init__(self, env, seed: int | None = None) -> None:
        self.action_space = env.action_space
        self.action_space.seed(seed)

    def __call__(self, observation) -> np.ndarray:
        return self.action_space.sample()


class _Planner:
    """What the planners share: the environment's geometry and the agents' current positions."""

    def __init__(self, env, seed: int | None = None) -> None:
        self.env = env.unwrapped
        self.cell = np.asarray(self.env.cell_size_m)
        self.extent = np.nextafter(self.env.extent_m, 0.0)

    def _positions(self, observation) -> tuple[np.ndarray, np.ndarray]:
        drones = observation.get("drones", np.zeros((0, 2))).astype(np.float64)
        boats = observation.get("boats", np.zeros((0, 2))).astype(np.float64)
        return drones, boats

    def _centres(self, cells: np.ndarray) -> np.ndarray:
        return (cells + 0.5) * self.cell

    def _come_home(self, observation, codes: np.ndarray) -> np.ndarray:
        """Drones with endurance head home when a step further off would leave too little to return."""
        if "drone_endurance_h" not in observation:
            return codes
        drones = observation["drones"].astype(np.float64)
        distance = np.hypot(*(observation["drone_bases"] - drones).T)
        steps_home = np.ceil(distance / self.env.drones.reach_m - 1e-9)
        steps_left = np.floor(observation["drone_endurance_h"] * 3600.0 / self.env.step_s + 1e-6)
        codes[: len(drones)] = np.where(steps_left <= steps_home + 1, RETURN, codes[: len(drones)])
        return codes

    def _cell(self, position: np.ndarray) -> tuple[int, int]:
        x, y = np.floor(position / self.cell).astype(np.int64)
        return int(x), int(y)


class Lawnmower(_Planner):
    def __init__(self, env, seed: int | None = None, leg_steps: int = 4, legs: int = 4) -> None:
        super().__init__(env, seed)
        self.leg_steps, self.legs = leg_steps, legs
        self.phase: list[int | None] = []

    def __call__(self, observation) -> np.ndarray:
        drones, boats = self._positions(observation)
        agents = np.concatenate([drones, boats])
        if observation["time_left"][0] == 1.0 or len(self.phase) != len(agents):
            self.phase = [None] * len(agents)  # None: still on the way to the incident
        reported = observation["oil_mass_per_area"]
        codes = []
        for k, position in enumerate(agents):
            boat = k >= len(drones)
            if boat and reported[self._cell(position)] > 0:
                codes.append(SKIM)
                continue
            reach = (self.env.boats if boat else self.env.drones).reach_m
            if self.phase[k] is None and np.hypot(*(position - observation["incident"])) > reach:
                codes.append(_towards(position, observation["incident"], reach, self.extent))
                continue
            phase = self.phase[k] = 0 if self.phase[k] is None else self.phase[k] + 1
            codes.append(self._pattern(phase, mirrored=k % 2 == 1))
        return self._come_home(observation, np.array(codes, dtype=np.int64))

    def _pattern(self, phase: int, mirrored: bool) -> int:
        """The box's legs: east or west moves, a north move after each leg, then the same back south."""
        leg, along = divmod(phase % ((self.leg_steps + 1) * self.legs * 2), self.leg_steps + 1)
        if along == self.leg_steps:
            return 1 if leg < self.legs else 2
        east = (leg % 2 == 0) != mirrored
        return 3 if east else 4


class Greedy(_Planner):
    # A cell of stale oil outweighs any amount of unexplored sea within one move.
    OIL_FIRST = 1000.0

    def __init__(self, env, seed: int | None = None) -> None:
        super().__init__(env, seed)
        self.revisit_h = self.env.revisit_steps * self.env.step_s / 3600.0

    def oil_seen(self, observation) -> np.ndarray:
        """float (W, H): the oil known on each cell (0 for none)."""
        return observation["oil_mass_per_area"]

    def __call__(self, observation) -> np.ndarray:
        drones, boats = self._positions(observation)
        sea = observation["sea"].astype(bool)
        hours = observation["hours_since_sensed"]
        oil = self.oil_seen(observation)
        stale_oil = (oil > 0) & (hours > self.revisit_h)
        cap = max(float(hours.max()), 1e-9)
        # Unseen sea is worth more the nearer it lies to where the spill was reported.
        xs, ys = np.indices(sea.shape)
        incident = observation["incident"]
        distance = np.hypot((xs + 0.5) * self.cell[0] - incident[0], (ys + 0.5) * self.cell[1] - incident[1])
        value = np.where(stale_oil, self.OIL_FIRST, 0.0) + np.where(sea, hours / cap / (1.0 + distance / NEAR_M), 0.0)
        codes = np.array(self._drone_codes(drones, value, stale_oil) + self._boat_codes(boats, oil), dtype=np.int64)
        return self._come_home(observation, codes)

    def _drone_codes(self, drones: np.ndarray, value: np.ndarray, stale_oil: np.ndarray) -> list[int]:
        """The move whose sweep is worth most; with no stale oil within a move but some further off, towards it."""
        flight = self.env.drones
        unclaimed = value.ravel().copy()
        far_oil = np.argwhere(stale_oil)
        codes = []
        for drone in drones:
            sweeps = [flight.swept(drone, np.clip(drone + heading * flight.reach_m, 0.0, self.extent))
                      for heading in HEADINGS]
            scores = [float(unclaimed[flat].sum()) for flat in sweeps]
            code = int(np.argmax(scores))
            if scores[code] < self.OIL_FIRST and len(far_oil):
                code = _towards(drone, self._nearest(drone, far_oil), flight.reach_m, self.extent)
            unclaimed[sweeps[code]] = 0.0
            codes.append(code)
        return codes

    def _boat_codes(self, boats: np.ndarray, oil: np.ndarray) -> list[int]:
        """Skim where oil is known on the boat's cell, else head for the nearest oiled cell no other boat heads for."""
        cells = np.argwhere(oil > 0)
        codes = []
        for boat in boats:
            here = self._cell(boat)
            if oil[here] > 0:
                codes.append(SKIM)
            elif len(cells):
                target = self._nearest(boat, cells)
                cells = cells[~(self._centres(cells) == target).all(axis=1)]
                codes.append(_towards(boat, target, self.env.boats.reach_m, self.extent))
            else:
                codes.append(0)
        return codes

    def _nearest(self, position: np.ndarray, cells: np.ndarray) -> np.ndarray:
        centres = self._centres(cells)
        return centres[int(np.argmin(np.hypot(*(centres - position).T)))]


class Oracle(Greedy):
    """Greedy on the truth: where the oil is and how thick, sensed or not."""

    def oil_seen(self, observation) -> np.ndarray:
        thickness = self.env.run.thickness_m()
        return np.where(thickness > self.env.sensor.visible_m, thickness, 0.0)


class BoomGuard(Greedy):
    def __init__(self, env, seed: int | None = None, offshore_m: float = 3000.0, lay_within_steps: int = 12) -> None:
        super().__init__(env, seed)
        self.offshore_m, self.lay_within_steps = offshore_m, lay_within_steps
        self.coast = self._centres(np.argwhere(self.env.coast))
        self.laid: list[bool] = []
        self.steps = 0

    def __call__(self, observation) -> np.ndarray:
        codes = super().__call__(observation)
        if self.env.boom_m == 0 or not len(self.coast):
            return codes
        drones, boats = self._positions(observation)
        if observation["time_left"][0] == 1.0 or len(self.laid) != len(boats):
            self.laid, self.steps = [False] * len(boats), 0
        self.steps += 1
        incident = observation["incident"].astype(np.float64)
        coast = self._nearest(incident, np.floor(self.coast / self.cell).astype(np.int64))
        inward = (coast - incident) / max(float(np.hypot(*(coast - incident))), 1.0)
        along = np.array([-inward[1], inward[0]])
        reach = self.env.boats.reach_m
        for k, boat in enumerate(boats):
            if self.laid[k]:
                continue
            offset = (k - (len(boats) - 1) / 2) * self.env.boom_m
            target = np.clip(coast - inward * self.offshore_m + along * offset, 0.0, self.extent)
            if np.hypot(*(boat - target)) <= reach or self.steps > self.lay_within_steps:
                codes[len(drones) + k], self.laid[k] = BOOM, True
            else:
                codes[len(drones) + k] = _towards(boat, target, reach, self.extent)
        return codes


class LookAhead(_Planner):
    def __init__(self, env, seed: int | None = None, horizon: int = 4) -> None:
        super().__init__(env, seed)
        self.horizon = horizon

    def __call__(self, observation) -> np.ndarray:
        base = Greedy(self.env)(observation)
        chosen = base.copy()
        for agent, choices in enumerate(self.env.action_space.nvec.tolist()):
            returns = [self._rollout(chosen, agent, code) for code in range(choices)]
            # Greedy's own code unless another does better: where nothing pays within the horizon, greedy's reasons hold.
            if max(returns) > returns[base[agent]]:
                chosen[agent] = int(np.argmax(returns))
        return chosen

    def _rollout(self, action: np.ndarray, agent: int, code: int) -> float:
        twin = copy.deepcopy(self.env)
        trial = action.copy()
        trial[agent] = code
        observation, total, terminated, truncated, _ = twin.step(trial)
        greedy = Greedy(twin)
        for _ in range(self.horizon):
            if terminated or truncated:
                break
            observation, reward, terminated, truncated, _ = twin.step(greedy(observation))
            total += reward
        return float(total)


POLICIES = {"random": RandomResponse, "lawnmower": Lawnmower, "greedy": Greedy, "boom": BoomGuard,
            "lookahead": LookAhead, "oracle": Oracle}
# The references a learned policy must beat exclude the ones that see what an agent cannot.
FAIR = ("random", "lawnmower", "greedy", "boom")
