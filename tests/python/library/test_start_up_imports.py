"""What loading the library and the command pulls in: the heavy libraries wait until something uses them."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest

HEAVY = ("matplotlib", "xarray", "pandas", "dask", "distributed", "netCDF4", "rasterio", "scipy", "pyproj")


def _loaded_after(code: str) -> set[str]:
    """The heavy top-level packages a fresh interpreter holds after running ``code``."""
    script = f"import json, sys\n{code}\nprint(json.dumps(sorted({{m.partition('.')[0] for m in sys.modules}})))"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return set(json.loads(result.stdout.splitlines()[-1])) & set(HEAVY)


@pytest.mark.parametrize(
    "code",
    ["import pelagrin_spill", "import pelagrin_cli.cli", "import pelagrin_spill.runs.with_files, pelagrin_spill.runs.from_python"],
)
def test_importing_loads_none_of_the_heavy_libraries(code):
    assert _loaded_after(code) == set()


def test_a_run_in_memory_draws_nothing_and_writes_no_raster():
    # matplotlib is for pictures and rasterio for GeoTIFFs; xarray itself looks dask up where it is installed.
    loaded = _loaded_after("import pelagrin_spill as ps\nps.run(ps.Spill(duration='2h'))")
    assert "xarray" in loaded
    assert loaded.isdisjoint({"matplotlib", "rasterio", "distributed"})
