"""A run of the command on the commands' sea whose oil all leaves its source in the first step, and how far it went."""

from __future__ import annotations

import numpy as np
from forcing_files import SEA_BOX, SEA_COLS, SEA_ROWS

from pelagrin_cli.cli import main
from pelagrin_spill.georef import BoundingBox, Georeference

SEA = Georeference(BoundingBox(*SEA_BOX), SEA_COLS, SEA_ROWS)
DRIFT_HOURS = 5.5  # the particles emitted in the first of 12 steps of 30 min move from the second step on


def first_release_drift(capsys, sea_map, out, *forcing) -> np.ndarray:
    """(east, north) metres the 400 particles released at cell (10, 5) in the first step moved, on average,
    driven by the ``forcing`` options alone (no diffusion); they may also change the time step."""
    code = main([str(a) for a in (
        "run", "--map", sea_map, "--spill", "44.05", "0.2", "--quiet", "--time-step", "30min",
        "--diffusivity", "0", "--rate", "3600000", "--fuel", "400", "--cap", "100000", "--out", out, *forcing,
    )])  # fmt: skip
    assert code == 0, capsys.readouterr().err
    with np.load(out / "run.npz") as npz:
        particles = npz["particles"][:, 1:]
    moved: np.ndarray = (particles - np.array([[10.0], [5.0]])) * np.array([[SEA.cell_width_m], [SEA.cell_height_m]])
    return moved
