"""forecast.html: one page holding the run's pictures at its stored times, a slider through them, the budget and
the parameters, and nothing it would have to fetch."""

from __future__ import annotations

import base64
import io
import re
from html.parser import HTMLParser

import numpy as np
import pytest
import xarray as xr
from PIL import Image

from pelagrin_cli.cli import main

pytest.importorskip("geopandas")

SLICK = "POLYGON((-88.0 28.5, -87.9 28.5, -87.9 28.6, -88.0 28.6, -88.0 28.5))"
# Attributes through which a browser loads something.
LOADING = {"src", "href", "srcset", "data", "poster", "action", "background", "formaction", "xlink:href"}


class Elements(HTMLParser):
    """Every element's tag and attributes, and the text of style elements and attributes."""

    def __init__(self) -> None:
        super().__init__()
        self.elements: list[tuple[str, dict[str, str]]] = []
        self.styles: list[str] = []
        self._in_style = False

    def handle_starttag(self, tag, attrs):
        attributes = {name: value or "" for name, value in attrs}
        self.elements.append((tag, attributes))
        self.styles.append(attributes.get("style", ""))
        self._in_style = tag == "style"

    def handle_endtag(self, tag):
        self._in_style = False

    def handle_data(self, data):
        if self._in_style:
            self.styles.append(data)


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
    parsed = Elements()
    parsed.feed(page)
    loaded = [value for _, attributes in parsed.elements for name, value in attributes.items() if name in LOADING]
    assert loaded and all(value.startswith("data:") for value in loaded), [v[:40] for v in loaded]
    assert not any(re.search(r"url\(|@import", style) for style in parsed.styles)
    assert not [tag for tag, attributes in parsed.elements if tag in ("link", "iframe", "object", "embed")]
    # The slider steps through the frames, one per time stored in run.nc, in order.
    slider = next(attributes for tag, attributes in parsed.elements if attributes.get("type") == "range")
    pictures = [attributes for tag, attributes in parsed.elements if tag == "img" and "data-time" in attributes]
    with xr.open_dataset(out / "run.nc") as run:
        stored = [str(t)[:16].replace("T", " ") + " UTC" for t in run.time.values]
    assert (int(slider["min"]), int(slider["max"]), int(slider["step"])) == (0, len(stored) - 1, 1)
    assert [attributes["data-time"] for attributes in pictures] == stored
    assert [("hidden" in attributes) for attributes in pictures] == [False] + [True] * (len(stored) - 1)
    frames = re.findall(r'<img src="data:image/png;base64,([^"]+)" data-time="([^"]+)"', page)
    with xr.open_dataset(out / "run.nc") as run:
        times = [str(t)[:16].replace("T", " ") + " UTC" for t in run.time.values]
    assert [time for _, time in frames] == times
    assert f'max="{len(times) - 1}"' in page
    for encoded, _ in frames[:2]:
        assert Image.open(io.BytesIO(base64.b64decode(encoded))).size[0] > 400
    assert 'alt="the budget over time"' in page
    assert "<th>time step s</th><td>1800.0</td>" in page


def test_an_outline_in_a_projected_crs_is_drawn_where_the_run_released_it(tmp_path, capfd):
    """An outline whose WKT carries no CRS is read in --outline-crs for the page as for the release."""
    from pyproj import Transformer

    to_utm = Transformer.from_crs("EPSG:4326", "EPSG:32616", always_xy=True)
    corners = [to_utm.transform(lon, lat) for lon, lat in
               [(-88.0, 28.5), (-87.9, 28.5), (-87.9, 28.6), (-88.0, 28.6), (-88.0, 28.5)]]
    slick = "POLYGON((" + ", ".join(f"{x:.1f} {y:.1f}" for x, y in corners) + "))"
    out = tmp_path / "out"
    code = main(["run", "--outline", slick, "--outline-crs", "EPSG:32616", "--duration", "2h", "--fuel", "50",
                 "--html", "--quiet", "--out", str(out)])
    printed = capfd.readouterr()
    assert code == 0, printed.out + printed.err
    encoded = re.search(r'<img src="data:image/png;base64,([^"]+)"', (out / "forecast.html").read_text())[1]
    frame = np.asarray(Image.open(io.BytesIO(base64.b64decode(encoded))).convert("RGB")).astype(int)
    # The outline's line (matplotlib's tab:green) goes round the oil released over it (the orange to brown
    # cells, left of the colour bar): both centre on the same pixel, to a few.
    line = np.abs(frame - [44, 160, 44]).sum(axis=2) < 40
    oil = (frame[..., 0] - frame[..., 2] > 60) & ~line
    oil[:, int(0.85 * frame.shape[1]):] = False
    assert line.sum() > 100 and oil.sum() > 100
    assert np.abs(np.argwhere(line).mean(axis=0) - np.argwhere(oil).mean(axis=0)).max() < 10
