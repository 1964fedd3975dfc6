"""Cost of the forcing on a curvilinear grid and on a mesh against the same currents on a regular grid.

The example currents' first day for the default map (151 x 100 square cells), as the regular example
file, on a ROMS grid turned 35 degrees (staggered, with its angle) and on a SCHISM-like mesh
(``pelagrin_spill.forcing.model_grid_example``): the time to set up the regridding (brackets, or the
triangles and their weights) and, over a day's run of 48 steps, the time spent in the updates (every
forcing time read and regridded once, then interpolated in time). CPU time of the thread, best of three;
the ratios are to the regular file's, measured in the same run.
"""

import tempfile
import time
from pathlib import Path

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.forcing.cells import cell_centres
from pelagrin_spill.forcing.example import write_example_forcing
from pelagrin_spill.forcing.files import open_forcing
from pelagrin_spill.forcing.kinds import CURRENTS
from pelagrin_spill.forcing.model_grid_example import write_model_grid_examples
from pelagrin_spill.io.map_file import default_map_path
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.model.simulation import start

OPTIONS = ["--spill", "28.74", "-88.39", "--rate", "25", "--fuel", "600", "--cap", "10", "--duration", "24h"]


def best(seconds_of, repeats=3):
    return min(seconds_of() for _ in range(repeats))


def setting_up(path, cells):
    files = open_forcing([path], CURRENTS)

    def once():
        begun = time.thread_time()
        files._regrid(cells)
        return time.thread_time() - begun

    return best(once)


def updating(path):
    def once():
        scenario = scenario_from_args(build_parser().parse_args(["run", "--currents", str(path), *OPTIONS]))
        sim = start(scenario)
        spent = 0.0
        for step in range(1, scenario.steps + 1):
            begun = time.thread_time()
            scenario.before_step(sim, step)
            spent += time.thread_time() - begun
            sim.step()
        return spent / scenario.steps

    return best(once)


def main():
    with tempfile.TemporaryDirectory() as folder:
        regular, _ = write_example_forcing(Path(folder))
        roms, mesh = write_model_grid_examples(Path(folder))
        cells = cell_centres(load_map(default_map_path()).georeference)
        figures = {name: (setting_up(path, cells), updating(path)) for name, path in
                   (("regular", regular), ("ROMS", roms), ("mesh", mesh))}  # fmt: skip
    base_setup, base_update = figures["regular"]
    print(f"{'grid':<8} {'set-up ms':>10} {'x regular':>10} {'update ms':>10} {'x regular':>10}")
    for name, (setup, update) in figures.items():
        print(f"{name:<8} {setup * 1e3:>10.2f} {setup / base_setup:>10.1f} {update * 1e3:>10.3f} {update / base_update:>10.2f}")


if __name__ == "__main__":
    main()
