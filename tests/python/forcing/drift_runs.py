"""A run of the command on the commands' sea whose oil all leaves its source in the first step, and how far it went."""

from __future__ import annotations

import numpy as np
from forcing_files import SEA_BOX, SEA_COLS, SEA_ROWS

from pelagrin_cli.cli import main
from pelagrin_spill.maps.georef import BoundingBox, Georeference

SEA = Georeference(BoundingBox(*SEA_BOX), SEA_COLS, SEA_ROWS)
DRIFT_HOURS = 6.0  # the particles released at the start drift through all 12 steps of 30 min
SPILL = (44.05, 0.2)  # in cell (10, 5)


def first_release_drift(capsys, sea_map, out, *forcing) -> np.ndarray:
    """(east, north) metres the 400 particles released at the spill point at the start moved, on average,
    driven by the ``forcing`` options alone (no diffusion); they may also change the time step."""
    code = main([str(a) for a in (
        "run", "--map", sea_map, "--spill", *SPILL, "--quiet", "--time-step", "30min",
        "--diffusivity", "0", "--rate", "3600000", "--fuel", "400", "--cap", "100000", "--out", out, *forcing,
    )])  # fmt: skip
    assert code == 0, capsys.readouterr().err
    with np.load(out / "run.npz") as npz:
        particles = npz["particles"][:, 1:]
    start = np.array(SEA.position_of(*SPILL)).reshape(2, 1)
    moved: np.ndarray = (particles - start) * np.array([[SEA.cell_width_m], [SEA.cell_height_m]])
    return moved
