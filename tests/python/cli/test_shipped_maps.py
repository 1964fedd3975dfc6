"""The maps shipped with pelagrin: square cells that `pelagrin map` makes again, and no warning in physical runs."""

from __future__ import annotations

from pathlib import Path

import pytest

from pelagrin_spill.io.map_file import default_map_path
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.maps.projected_grid import ProjectedGrid

EXAMPLES = Path(__file__).resolve().parents[3] / "examples" / "maps"
# Each map of a spill site and the `pelagrin map` options that made it (examples/maps/README.md).
SPILL_SITE_MAPS = {
    "gulf_of_mexico.csv": ("28.2", "30.7", "-90.6", "-86.3", "2.8km"),
    "prince_william_sound.csv": ("59.8", "61.2", "-148.6", "-145.6", "1.4km"),
    "brittany.csv": ("48.2", "49.0", "-5.4", "-3.6", "0.9km"),
    "galicia.csv": ("41.8", "44.2", "-11.0", "-7.6", "2.3km"),
}
GEOREFERENCED = sorted(path.name for path in EXAMPLES.glob("*.csv") if load_map(path).georeference is not None)


@pytest.mark.parametrize("name", ["default map", *GEOREFERENCED])
def test_physical_runs_on_the_shipped_maps_are_not_warned_off_square(pelagrin_cmd, tmp_path, name):
    chosen = [] if name == "default map" else ["--map", EXAMPLES / name]
    result = pelagrin_cmd("run", *chosen, "--time-step", "30min", "--steps", "2", "--quiet", "--out", tmp_path)
    assert result.code == 0, result.err
    assert isinstance(load_map(EXAMPLES / name if chosen else default_map_path()).georeference, ProjectedGrid)
    assert "warning" not in result.out + result.err


@pytest.mark.parametrize("name", sorted(SPILL_SITE_MAPS))
def test_the_map_command_makes_each_spill_site_map_again_byte_for_byte(pelagrin_cmd, tmp_path, name):
    *bbox, cell_size = SPILL_SITE_MAPS[name]
    made = tmp_path / name
    result = pelagrin_cmd("map", "--bbox", *bbox, "--cell-size", cell_size, "-o", made)
    assert result.code == 0, result.err
    assert made.read_bytes() == (EXAMPLES / name).read_bytes()


def test_the_default_map_is_the_example_map_of_the_gulf():
    assert default_map_path().read_bytes() == (EXAMPLES / "gulf_of_mexico.csv").read_bytes()
