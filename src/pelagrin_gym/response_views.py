"""Each drone's surroundings on a SpillResponse map, centred on it: an observation one network can share between drones.

``ResponseDroneViews`` turns SpillResponse's dict observation into one window
of (2 radius + 1) cells a side per drone, centred on its cell: float32
(K, 6, S, S), every channel within [0, 1]:

0. reported oil: 0 where none was reported, else the mass per area on a log
   scale from 0.1 g/m^2 (0.05) to 1 kg/m^2 (1), so sheen and thick oil both show;
1. staleness: hours since a sensor looked, over ``stale_h`` (default 2 h,
   twice the default revisit window), capped at 1;
2. sea; 3. the other drones; 4. inside the map (1) or beyond its edge (0);
5. nearness to the reported incident, exp(-distance / ``incident_km``).

Beyond the edge the window reads no oil, staleness 1, no sea. Boats, when
the environment has some, keep their own codes: the wrapper serves
drone-only fleets (the survey task).
"""

from __future__ import annotations

import gymnasium as gym
import numpy as np
from gymnasium import spaces

CHANNELS = ("reported_oil", "staleness", "sea", "other_drones", "inside_map", "incident")
FAINTEST_KG_M2 = 1e-4  # 0.1 g/m^2, a sheen's mass per area
THICKEST_KG_M2 = 1.0


class ResponseDroneViews(gym.ObservationWrapper):
    def __init__(self, env: gym.Env, radius: int = 10, stale_h: float = 2.0, incident_km: float = 20.0) -> None:
        super().__init__(env)
        response = env.unwrapped
        if response.boat_count:
            raise ValueError("ResponseDroneViews serves drone-only fleets")
        self.radius = int(radius)
        self.stale_h = float(stale_h)
        self.incident_m = float(incident_km) * 1000.0
        side = 2 * self.radius + 1
        shape = (response.drone_count, len(CHANNELS), side, side)
        self.observation_space = spaces.Box(0.0, 1.0, shape=shape, dtype=np.float32)
        cell = np.asarray(response.cell_size_m)
        xs, ys = np.indices(response.sea.shape)
        self._centres = ((xs + 0.5) * cell[0], (ys + 0.5) * cell[1])

    def observation(self, observation: dict[str, np.ndarray]) -> np.ndarray:
        r = self.radius
        response = self.env.unwrapped
        width, height = response.sea.shape
        drones = response.drones.cells()
        count = len(drones)
        mass = observation["oil_mass_per_area"].astype(np.float64)
        scale = np.log10(THICKEST_KG_M2 / FAINTEST_KG_M2)
        oil = np.where(mass > 0, np.clip(np.log10(np.maximum(mass, 1e-30) / FAINTEST_KG_M2) / scale, 0.05, 1.0), 0.0)
        incident = observation["incident"]
        distance = np.hypot(self._centres[0] - incident[0], self._centres[1] - incident[1])
        # The map's layers with a margin of r cells, what lies beyond the edge filled in.
        padded = np.zeros((5 + count, width + 2 * r, height + 2 * r), dtype=np.float32)
        padded[1] = 1.0
        inner = (slice(r, r + width), slice(r, r + height))
        padded[(0, *inner)] = oil
        padded[(1, *inner)] = np.minimum(observation["hours_since_sensed"] / self.stale_h, 1.0)
        padded[(2, *inner)] = observation["sea"]
        padded[(3, *inner)] = 1.0
        padded[(4, *inner)] = np.exp(-distance / self.incident_m)
        for k, (x, y) in enumerate(drones):
            padded[5 + k, x + r, y + r] = 1.0
        views = np.empty(self.observation_space.shape, dtype=np.float32)
        for k, (x, y) in enumerate(drones):
            window = padded[:, x : x + 2 * r + 1, y : y + 2 * r + 1]
            views[k, :3] = window[:3]
            views[k, 3] = np.delete(window[5:], k, axis=0).max(axis=0, initial=0.0)
            views[k, 4] = window[3]
            views[k, 5] = window[4]
        return views
