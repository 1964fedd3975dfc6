"""forecast.html: one page holding the run's pictures at its stored times, a slider through them, the budget and
the parameters, and nothing it would have to fetch."""

from __future__ import annotations

import base64
import io
import re

import pytest
import xarray as xr
from PIL import Image

from pelagrin_cli.cli import main

pytest.importorskip("geopandas")

SLICK = "POLYGON((-88.0 28.5, -87.9 28.5, -87.9 28.6, -88.0 28.6, -88.0 28.5))"


def test_the_run_command_writes_a_self_contained_page_with_every_stored_time(tmp_path, capfd):
    out = tmp_path / "out"
    code = main(["run", "--outline", SLICK, "--outline-thickness", "0.1mm", "--oil", "brent", "--duration", "6h",
                 "--fuel", "300", "--html", "--quiet", "--out", str(out)])
    printed = capfd.readouterr().out
    assert code == 0, printed
    assert f"page:                {out / 'forecast.html'}" in printed
    page = (out / "forecast.html").read_text(encoding="utf-8")
    # Nothing to fetch: no address of any server, no script or style from elsewhere.
    assert not re.search(r"https?://|src=\"(?!data:)", page)
    frames = re.findall(r'<img src="data:image/png;base64,([^"]+)" data-time="([^"]+)"', page)
    with xr.open_dataset(out / "run.nc") as run:
        times = [str(t)[:16].replace("T", " ") + " UTC" for t in run.time.values]
    assert [time for _, time in frames] == times
    assert f'max="{len(times) - 1}"' in page
    for encoded, _ in frames[:2]:
        assert Image.open(io.BytesIO(base64.b64decode(encoded))).size[0] > 400
    assert 'alt="the budget over time"' in page
    assert "<th>time step s</th><td>1800.0</td>" in page
