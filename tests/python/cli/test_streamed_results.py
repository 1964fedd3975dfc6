"""Results written as the run goes: a long run's memory does not grow with its stored steps."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import netCDF4
import numpy as np

from pelagrin_spill.io.map_file import write_map

SIDE = 200  # 40 000 cells: 0.48 MB of counts and density per stored step
# The peak of this process's own memory (VmHWM, in kB): ru_maxrss also keeps the size of
# the parent it was forked from, which would hide any growth under the test process's size.
PEAK = """
import sys
from pelagrin_cli.cli import main
assert main(sys.argv[1:]) == 0
status = open("/proc/self/status").read()
print(int(status.split("VmHWM:")[1].split()[0]) * 1024)
"""


def _peak_bytes(map_path: Path, steps: int, out: Path) -> int:
    words = ["run", "--map", map_path, "--source", SIDE // 2, SIDE // 2, "--fuel", 50, "--steps", steps, "--quiet",
             "--out", out]
    done = subprocess.run(
        [sys.executable, "-c", PEAK, *map(str, words)],
        capture_output=True, text=True, check=True, env={**os.environ, "OMP_NUM_THREADS": "1"},
    )
    return int(done.stdout.split()[-1])


def test_a_long_runs_memory_stays_flat_however_many_steps_it_stores(tmp_path):
    map_path = tmp_path / "sea.csv"
    write_map(map_path, np.ones((SIDE, SIDE), dtype=np.int32))
    short, long = 30, 330
    peaks = [_peak_bytes(map_path, steps, tmp_path / str(steps)) for steps in (short, long)]
    held_in_memory = (long - short) * SIDE * SIDE * (4 + 8)  # what gathering run.nc's grids would add: 144 MB
    assert peaks[1] - peaks[0] < held_in_memory / 8
    with netCDF4.Dataset(tmp_path / str(long) / "run.nc") as written:
        assert written.dimensions["step"].isunlimited() and written.dimensions["step"].size == long
        assert written["particle_count"].chunking() == [1, SIDE, SIDE]
        assert int(written["step"][-1]) == long and written["particle_count"][-1].sum() > 0
