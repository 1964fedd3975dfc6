"""Draws every particle's track from a run's trajectories.nc over its map.

    pelagrin run ... --trajectories --out pelagrin-out/forced
    python examples/plot_trajectories.py pelagrin-out/forced tracks.png

Tracks are coloured by release time; a cross marks where a particle was last
seen before it left the map. The coast is drawn along the cells' edges, as in
density.png, and a star marks each source.
"""

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pyproj  # noqa: E402
import xarray as xr  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402

from pelagrin_spill.io.map_file import SEA  # noqa: E402
from pelagrin_spill.pictures.layers import COAST_COLOUR, COAST_WIDTH, coastline_segments  # noqa: E402


def _edges(bounds: np.ndarray) -> np.ndarray:
    """The cells' edges along one axis, in index order, from their (n, 2) bounds."""
    return np.append(bounds[:, 0], bounds[-1, 1])


def coastline_lonlat(run: xr.Dataset) -> list[np.ndarray]:
    """The coast along the cells' edges between sea and land, each segment as (2, 2) longitudes, latitudes."""
    land = run.land_mask.values  # (rows, cols)
    grid = np.where(land.T == 0, SEA, 1 - SEA)  # [x, y], as the map files are read
    cols, rows = grid.shape
    segments = coastline_segments(grid, (0.0, float(cols), 0.0, float(rows)))  # cell-edge indices
    ix, iy = segments[..., 0].astype(int), segments[..., 1].astype(int)
    if "crs" in run and "x_bnds" in run:  # a map of square cells on a plane: edges in metres, turned into degrees
        to_degrees = pyproj.Transformer.from_crs(run.crs.attrs["crs_wkt"], "EPSG:4326", always_xy=True)
        lon, lat = to_degrees.transform(_edges(run.x_bnds.values)[ix], _edges(run.y_bnds.values)[iy])
    else:
        lon, lat = _edges(run.lon_bnds.values)[ix], _edges(run.lat_bnds.values)[iy]
    return list(np.stack([lon, lat], axis=-1))


def main(run_folder: Path, picture: Path) -> None:
    with xr.open_dataset(run_folder / "run.nc") as run, xr.open_dataset(run_folder / "trajectories.nc") as tracks:
        figure, axes = plt.subplots(figsize=(8, 5.6), dpi=110, layout="constrained")
        land = np.ma.masked_equal(run.land_mask.values, 0)
        axes.pcolormesh(run.lon, run.lat, land, cmap="Greys", vmin=0, vmax=1.6, shading="nearest")
        released = tracks.release_time.values
        hours = (released - tracks.time.values[0]) / np.timedelta64(1, "h")
        lon, lat = tracks.lon.values, tracks.lat.values
        segments, colours = [], []
        for particle in np.flatnonzero(~np.isnan(hours)):
            seen = ~np.isnan(lon[particle])
            if seen.sum() > 1:
                segments.append(np.column_stack([lon[particle, seen], lat[particle, seen]]))
                colours.append(hours[particle])
        last = np.where(tracks.status.values[:, -1] == 0)[0]
        axes.plot(lon[last, -1], lat[last, -1], ".", color="0.55", markersize=1.5, label="afloat at the end")
        lines = LineCollection(segments, array=np.array(colours), cmap="viridis", linewidths=0.5, alpha=0.6)
        axes.add_collection(lines)
        left = tracks.status.values == 1
        axes.plot(lon[left], lat[left], "x", color="crimson", markersize=4, label="last seen before leaving the map")
        axes.add_collection(LineCollection(coastline_lonlat(run), colors=COAST_COLOUR, linewidths=COAST_WIDTH))
        axes.plot(run.source_lon.values, run.source_lat.values, "*", color="red", markeredgecolor="white",
                  markersize=14, label="source", zorder=4)
        # The tracks' box, with a margin.
        margin = 0.25
        axes.set_xlim(np.nanmin(lon) - margin, np.nanmax(lon) + margin)
        axes.set_ylim(np.nanmin(lat) - margin, np.nanmax(lat) + margin)
        figure.colorbar(lines, ax=axes, label="released, hours after the start")
        axes.set_xlabel("longitude (degrees east)")
        axes.set_ylabel("latitude (degrees north)")
        start = np.datetime_as_string(tracks.time.values[0], unit="m").replace("T", " ")
        axes.set_title(f"{tracks.sizes['trajectory']} particle tracks from {start} UTC")
        # Below the map, where it hides neither tracks nor coast.
        figure.legend(loc="outside lower center", ncols=3, fontsize=8, frameon=False)
        axes.set_aspect(1 / np.cos(np.radians(float(run.lat.mean()))))
        figure.savefig(picture)


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
