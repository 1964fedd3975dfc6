"""What one picture of a run shows, gathered while the run goes on; free of matplotlib, which only drawing loads."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

# Smoothing leaves a faint halo around the oil; at or below this it is shown as clean sea.
FAINT_OIL = 1e-2
DENSITY_LABEL = "smoothed density (1 = cell at the cap)"


@dataclass
class Frame:
    """What one picture of a run shows."""

    step: int
    density: np.ndarray  # normalized (W, H)
    particles: np.ndarray  # (2, N) positions
    currents: tuple[np.ndarray, np.ndarray] | None = None  # m/s east and north on the arrow cells, if drawn
    stranded: np.ndarray | None = None  # particles stranded per cell [x, y] so far, in a run that strands oil
