"""A run without a folder: the Dataset the command's run.nc holds, built in memory, and no file written anywhere."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import pelagrin_spill as ps
from pelagrin_cli.cli import main
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.io.map_file import write_map

# 24 x 16 cells: open sea to the south, a coast to the north, an island.
GRID = np.ones((24, 16), dtype=np.int32)
GRID[:, 12:] = 0
GRID[14:17, 4:7] = 0
BOX = BoundingBox(47.0, 47.16, -3.0, -2.76)
SPILL = ["--spill", "47.03", "-2.9"]

CASES = {
    "cells, no georeference": (False, ["--steps", "9", "--fuel", "40", "--save-every", "4"]),
    "degrees, trajectories": (True, [*SPILL, "--duration", "6h", "--time-step", "1h", "--fuel", "30",
                                     "--trajectories"]),
    "named oil": (True, [*SPILL, "--duration", "5h", "--time-step", "1h", "--fuel", "20", "--oil", "diesel",
                         "--volume", "10", "--wind-speed", "6", "--wind-from", "0", "--trajectories"]),
    "stranding": (True, [*SPILL, "--duration", "8h", "--time-step", "1h", "--fuel", "30", "--wind-speed", "9",
                         "--wind-from", "180", "--strand-after", "1h"]),
}


def _command_scenario(monkeypatch, words):
    """The scenario ``pelagrin run WORDS`` builds, and the folder it wrote its files to."""
    from pelagrin_spill.runs import with_files as run_files

    seen = {}
    real_run = run_files.run_into_folder

    def noting(scenario, out_dir, **options):
        seen["scenario"], seen["save_every"] = scenario, options["save_every"]
        return real_run(scenario, out_dir, **options)

    with monkeypatch.context() as patched:
        patched.setattr(run_files, "run_into_folder", noting)
        assert main([str(word) for word in words]) == 0
    return seen["scenario"], seen["save_every"]


@pytest.mark.parametrize("georeferenced, options", CASES.values(), ids=CASES.keys())
def test_the_dataset_in_memory_is_the_one_read_from_the_commands_files(tmp_path, monkeypatch, georeferenced, options):
    map_path = tmp_path / "bay.csv"
    write_map(map_path, GRID, Georeference(BOX, *GRID.shape) if georeferenced else None)
    out = tmp_path / "command"
    scenario, save_every = _command_scenario(monkeypatch, ["run", "--map", map_path, *options, "--quiet", "--out", out])
    tracks = "--trajectories" in options
    in_memory = ps.run(scenario, save_every=save_every, trajectories=tracks)
    written = xr.load_dataset(out / "run.nc")
    if tracks:
        with xr.open_dataset(out / "trajectories.nc") as file:
            from pelagrin_spill.runs.from_python import _with_trajectories

            written = _with_trajectories(written, file.load())
    xr.testing.assert_identical(in_memory, written)
    # Identical compares values; the bytes too, for the grids a user sums and compares.
    for name in ("particle_count", "density"):
        assert in_memory[name].dtype == written[name].dtype
        assert np.ascontiguousarray(in_memory[name].values).tobytes() == written[name].values.tobytes()


def test_a_run_in_memory_writes_no_file_even_with_pictures_and_trajectories_asked_for(tmp_path):
    map_path = tmp_path / "maps" / "bay.csv"
    map_path.parent.mkdir()
    write_map(map_path, GRID, Georeference(BOX, *GRID.shape))
    work, temporary = tmp_path / "work", tmp_path / "temporary"
    work.mkdir()
    temporary.mkdir()
    script = (
        "import pelagrin_spill as ps\n"
        f"spill = ps.Spill(map={str(map_path)!r}, at=[(47.03, -2.9)], duration='3h', particles=10)\n"
        "ds = ps.run(spill, pictures=True, trajectories=True)\n"
        "print(int(ds.step[-1]), ds.sizes['trajectory'])\n"
    )
    environment = {**os.environ, "TMPDIR": str(temporary)}
    result = subprocess.run([sys.executable, "-c", script], cwd=work, env=environment, capture_output=True,
                            text=True, check=True)
    assert result.stdout.split() == ["6", "11"]
    assert list(work.iterdir()) == list(temporary.iterdir()) == []
    assert sorted(p.name for p in map_path.parent.iterdir()) == ["bay.csv"]


def test_the_native_log_of_a_run_in_memory_counts_what_the_simulator_printed(capfd):
    from pelagrin_spill.runs.native_log import OUTSIDE_SPAWN, native_stdout_anonymous

    import pelagrin

    # Sources in corners and on an edge: some of their particles would start outside the map, which the
    # simulator reports on descriptor 1.
    sim = pelagrin.pelagrin(np.ones((20, 20), np.int32), _dt=1.0, _kw=0.0, _kc=0.0, _flow=0.7,
                            _number_of_sources=3, _source_fuel=40, _random_seed=2)
    sources = np.array([[0, 19, 9], [0, 19, 9]], dtype=np.int32)
    with native_stdout_anonymous() as log:
        spawned_outside = 0
        for _ in range(30):
            sim.reset(_source_points_pos=sources, _contamination_position=np.array([[10.0], [10.0]]))
            sim.step()
            spawned_outside += log.read_new().count(OUTSIDE_SPAWN)
    assert capfd.readouterr().out == ""  # nothing reached descriptor 1
    assert spawned_outside == log.counts[OUTSIDE_SPAWN] > 0
    assert log.summary()[-1] == f"the simulator printed {log.lines} lines"
    assert log.path is None
