"""A slick seen from the air, forecast, scored against a later sighting, and traced back to where it came from.

    python examples/observed_slick.py pelagrin-out/observed

Needs the extra ``outlines``. Under the example currents and winds: an outline
of two patches (Bonn Agreement codes 4 and 5) seen at 06:00 on 22 April,
ten hours after the oil was spilled, is forecast for a day. The slick "seen"
a day later is made here, for the demonstration, by a run whose oil drifts
with 4% of the wind instead of 3% (its particles' concave hull); the forecast
is scored against it beside persistence. Last, that later sighting is
traced back a day. Writes the outlines, the forecast's folder
(``forecast/density.png``...), ``score.txt`` and ``backtrack/``.
"""

from __future__ import annotations

import sys
from dataclasses import replace
from pathlib import Path

import geopandas as gpd
import numpy as np
import shapely

import pelagrin_spill as ps
from pelagrin_spill.observed.backtrack import backtrack
from pelagrin_spill.forcing.example import shipped_example_forcing
from pelagrin_spill.observed.skill_scores import score_slick

SEEN = "2010-04-22T06:00"
LATER = "2010-04-23T06:00"


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    currents, winds = shipped_example_forcing()
    patches = gpd.GeoDataFrame(
        {"bac": [5, 4]},
        geometry=[shapely.Point(-88.37, 28.74).buffer(0.02), shapely.box(-88.345, 28.70, -88.285, 28.76)],
        crs="EPSG:4326",
    )
    patches.to_file(out / "seen.geojson")
    seen = ps.Spill(start=SEEN, duration="24h", particles=1999).with_forcing(currents, winds)
    seen = seen.with_outline(out / "seen.geojson", bonn_code="bac", age="10h").with_oil("brent")
    forecast = ps.run(seen, out / "forecast", pictures=True)

    truth = ps.run(replace(seen, windage=0.04))
    hull = shapely.concave_hull(shapely.MultiPoint(np.c_[truth.particle_lon, truth.particle_lat]), ratio=0.3)
    gpd.GeoDataFrame(geometry=[hull], crs="EPSG:4326").to_file(out / "seen_later.geojson")
    score = score_slick(forecast, out / "seen_later.geojson", out / "seen.geojson", window=3)
    (out / "score.txt").write_text("\n".join(score.lines()) + "\n")
    print("\n".join(score.lines()))

    later = ps.Spill(start=LATER, particles=999).with_forcing(currents, winds)
    backtrack(later.with_outline(out / "seen_later.geojson"), "24h", runs=4, path=out / "backtrack", pictures=True)


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "pelagrin-out/observed"))
