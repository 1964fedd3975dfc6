"""What the drones have seen: the last sensed density of every cell, when, and the reward.

The reward of a step is the oil the drones sense that nobody has looked at
recently:

    reward(t) = sum of d_t(c) over the cells c covered at step t that were not
                covered at any of the steps t - N, ..., t - 1
                - move_cost * (number of drones that changed cell at step t)

d_t is the simulator's normalised density after the step (count / cap, so
1.0 is one cell at the cap; a cell counts once however many sensors cover it),
N the revisit window. Why this rule: a planner is paid for information, not for
hovering. Cells it has just seen pay nothing, so parking over the thickest oil
earns nothing after the first look; after N steps the oil has drifted and a
cell is worth a new look. The move cost is small against one oiled cell, so it
only breaks ties between equally informative paths in favour of flying less.
"""

from __future__ import annotations

import numpy as np

# Steps are held in int32, which halves the memory a step's whole-map
# staleness pass moves. "Never sensed" lies further back than any window
# (the window is at most MAX_STEP), and a step minus it stays within int32 up
# to MAX_STEP.
MAX_STEP = 2**30 - 1
NEVER = -(2**30)


class SensingRecord:
    def __init__(self, shape: tuple[int, int], revisit_window: int, staleness_cap: int) -> None:
        self.revisit_window = revisit_window
        self.staleness_cap = staleness_cap
        self.last_sensed = np.full(shape, NEVER, dtype=np.int32)
        self.sensed_density = np.zeros(shape, dtype=np.float32)

    def clear(self) -> None:
        self.last_sensed.fill(NEVER)
        self.sensed_density.fill(0.0)

    def sense(self, cells: tuple[np.ndarray, np.ndarray], density: np.ndarray, step: int) -> float:
        """Record what ``cells`` show of ``density`` at ``step``; returns the fresh oil seen."""
        if not 0 <= step <= MAX_STEP:
            raise RuntimeError(f"an episode can last at most {MAX_STEP} steps: call reset()")
        seen = density[cells]
        fresh = self.last_sensed[cells] < step - self.revisit_window
        gain = float(np.sum(seen[fresh], dtype=np.float64))
        self.sensed_density[cells] = seen
        self.last_sensed[cells] = step
        return gain

    def steps_since_sensed(self, step: int) -> np.ndarray:
        """int32 (W, H): steps since each cell was last sensed, ``staleness_cap`` if longer or never."""
        staleness = np.subtract(step, self.last_sensed, dtype=np.int32)
        return np.minimum(staleness, self.staleness_cap, out=staleness)
