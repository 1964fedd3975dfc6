"""backtrack.png: where the oil seen may have been at the start of the backtrack's window."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import numpy as np

from pelagrin_spill.observed.backtrack import likeliest_cells

MARGIN_DEG = 0.3


def save_backtrack_png(path: Path, dataset: Any) -> None:
    """The probability at the window's start over the map, the cells holding half and nine tenths of it outlined,
    the path of the probability's centre back from where the oil was seen."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    earliest = dataset.probability.isel(time=-1)
    lon = np.asarray(dataset["lon"].broadcast_like(earliest).transpose(*earliest.dims).values)
    lat = np.asarray(dataset["lat"].broadcast_like(earliest).transpose(*earliest.dims).values)
    weights = dataset.probability.values.reshape(dataset.sizes["time"], -1)
    held = weights.sum(axis=1) > 0
    path_lon = (weights[held] @ lon.ravel()) / weights[held].sum(axis=1)
    path_lat = (weights[held] @ lat.ravel()) / weights[held].sum(axis=1)

    figure, axes = plt.subplots(figsize=(8, 7), layout="constrained")
    axes.pcolormesh(lon, lat, np.ma.masked_equal(dataset.land_mask.values, 0), cmap="Greys", vmin=0, vmax=3,
                    shading="nearest")
    mesh = axes.pcolormesh(lon, lat, np.ma.masked_less_equal(earliest.values, 0.0), cmap="magma_r",
                           shading="nearest")
    for share, style in ((0.5, "-"), (0.9, "--")):
        area = likeliest_cells(earliest.values, share).astype(float)
        axes.contour(lon, lat, area, levels=[0.5], colors="tab:blue", linestyles=style, linewidths=1.2)
        axes.plot([], [], color="tab:blue", linestyle=style, label=f"cells holding {share:.0%} of it")
    axes.plot(path_lon, path_lat, ":", color="k", linewidth=1.2, label="the probability's centre, going back")
    axes.plot(path_lon[:1], path_lat[:1], "*", color="tab:green", markersize=14, markeredgecolor="k",
              linestyle="none", label="where the oil was seen")

    window_h = dataset.attrs["backtrack_window_s"] / 3600.0
    start, seen = (str(dataset.time.values[index])[:16].replace("T", " ") for index in (-1, 0))
    runs = dataset.attrs["backtrack_runs"]
    axes.set_title(f"Oil seen {seen} UTC: where it was {window_h:g} h earlier, {start} UTC\n"
                   f"{dataset.attrs['backtrack_particles']} particles in {runs} run{'s' if runs > 1 else ''}",
                   fontsize=11)
    axes.set_xlabel("longitude (degrees east)")
    axes.set_ylabel("latitude (degrees north)")
    shown = earliest.values > 0
    if shown.any():
        west, east = min(lon[shown].min(), path_lon.min()), max(lon[shown].max(), path_lon.max())
        south, north = min(lat[shown].min(), path_lat.min()), max(lat[shown].max(), path_lat.max())
        axes.set_xlim(west - MARGIN_DEG, east + MARGIN_DEG)
        axes.set_ylim(south - MARGIN_DEG, north + MARGIN_DEG)
    axes.set_aspect(1.0 / np.cos(np.radians(float(np.mean(path_lat)))))
    figure.colorbar(mesh, ax=axes, label="probability that the oil was in the cell then")
    axes.legend(loc="lower left", fontsize=9)
    figure.savefig(path, dpi=110)
    plt.close(figure)
