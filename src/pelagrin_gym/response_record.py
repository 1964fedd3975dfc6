"""What a response has sensed and done so far, and the metrics studies of it report.

Per cell: what the sensors last reported (thickness, metres), when (step),
and how many steps it was sensed at. From them, after every step:

- ``share_detected``: of the oil afloat now, the share (by mass) on cells
  where a sensor detected oil within the last ``revisit_steps`` steps;
- ``first_detection_h``: model hours from the start to the first step a
  sensor detected oil (infinite until then);
- ``coverage``: the share of the sea cells sensed at least once;
- ``repeated_coverage``: the share of the sea cells sensed at two steps or more.
"""

from __future__ import annotations

import math

import numpy as np

NEVER = -(2**30)


class ResponseRecord:
    def __init__(self, sea: np.ndarray, revisit_steps: int, step_h: float) -> None:
        self.sea = sea
        self.sea_cells = max(int(sea.sum()), 1)
        self.revisit_steps = revisit_steps
        self.step_h = step_h
        self.reported_m = np.zeros(sea.shape)
        self.last_sensed = np.full(sea.shape, NEVER, dtype=np.int64)
        self.last_detected = np.full(sea.shape, NEVER, dtype=np.int64)
        self.times_sensed = np.zeros(sea.shape, dtype=np.int64)
        self.first_detection_step: int | None = None

    def sense(self, flat: np.ndarray, reported_m: np.ndarray, mass_kg: np.ndarray, step: int) -> float:
        """Records the readings ``reported_m`` of the cells ``flat`` at ``step``; returns the mass (kg, of
        ``mass_kg`` per cell) on cells where oil is detected that no sensor looked at within the window."""
        fresh = self.last_sensed.flat[flat] < step - self.revisit_steps
        detected = reported_m > 0
        self.reported_m.flat[flat] = reported_m
        self.last_sensed.flat[flat] = step
        self.last_detected.flat[flat[detected]] = step
        self.times_sensed.flat[flat] += 1
        if detected.any() and self.first_detection_step is None:
            self.first_detection_step = step
        return float(np.sum(mass_kg.flat[flat[fresh & detected]], dtype=np.float64))

    def hours_since_sensed(self, step: int, cap_h: float) -> np.ndarray:
        return np.minimum((step - self.last_sensed) * self.step_h, cap_h).astype(np.float32)

    def metrics(self, mass_kg: np.ndarray, step: int) -> dict[str, float]:
        afloat = float(mass_kg.sum(dtype=np.float64))
        recent = self.last_detected >= step - self.revisit_steps
        detected = float(mass_kg[recent].sum(dtype=np.float64))
        first = self.first_detection_step
        return {
            "share_detected": detected / afloat if afloat > 0 else 0.0,
            "first_detection_h": math.inf if first is None else first * self.step_h,
            "coverage": int(np.count_nonzero(self.sea & (self.times_sensed >= 1))) / self.sea_cells,
            "repeated_coverage": int(np.count_nonzero(self.sea & (self.times_sensed >= 2))) / self.sea_cells,
        }
