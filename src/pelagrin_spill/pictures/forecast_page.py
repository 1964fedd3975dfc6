"""forecast.html: a run as one page a responder opens in any browser, offline, with nothing to install.

The page holds everything itself: the oil over the map at the stored times
as pictures embedded in it, a slider and buttons that step through them
(a few lines of plain JavaScript, no library and nothing fetched), the oil's
budget over time when the run spilled a named oil, and the run's parameters.
Each picture shows the map's own land and coastline (its cells), the cells
holding oil coloured by their particle count, and the outline the oil was
seen in when one is given. With no tile server behind it the page looks the
same on a ship without a connection as in an office.
"""

from __future__ import annotations

import base64
import html
import io
from pathlib import Path
from typing import Any

import numpy as np

FORECAST_HTML = "forecast.html"
SEA_COLOUR = "#d6e9f5"
MAX_FRAMES = 49  # a frame is some 30 kB: a page of a few MB at most


def write_forecast_page(run: Any, path: str | Path, outline: Any = None, title: str | None = None,
                        outline_crs: str | None = None) -> Path:
    """Writes the page of ``run`` (its Dataset, run.nc or its folder) to ``path``; returns the path.

    ``outline`` (anything :func:`pelagrin_spill.observed.outlines.read_outline` reads) is drawn on every frame;
    ``outline_crs`` is its CRS when it names none, as for the run's release.
    """
    import xarray as xr

    folder = Path(run) if isinstance(run, (str, Path)) and Path(run).is_dir() else None
    dataset = run if isinstance(run, xr.Dataset) else xr.open_dataset(folder / "run.nc" if folder else run)
    shape = None if outline is None else _outline_lines(outline, outline_crs)
    stored = dataset.sizes["time"]
    picked = np.unique(np.linspace(0, stored - 1, min(stored, MAX_FRAMES)).round().astype(int))
    frames = [_frame_png(dataset, int(index), shape) for index in picked]
    times = [str(dataset.time.values[index])[:16].replace("T", " ") + " UTC" for index in picked]
    budget = folder / "budget.png" if folder is not None and (folder / "budget.png").exists() else None
    page = _page(title or str(dataset.attrs.get("title", "pelagrin forecast")), frames, times, budget,
                 _parameters(dataset))
    target = Path(path)
    target.write_text(page, encoding="utf-8")
    return target


def _outline_lines(outline: Any, crs: str | None) -> list[np.ndarray]:
    from pelagrin_spill.observed.outlines import outline_rings, read_outline

    return list(outline_rings(read_outline(outline, crs)))


def _frame_png(dataset: Any, index: int, outline: list[np.ndarray] | None) -> str:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    counts = dataset.particle_count.isel(time=index)
    lon = np.asarray(dataset["lon"].broadcast_like(counts).transpose(*counts.dims).values)
    lat = np.asarray(dataset["lat"].broadcast_like(counts).transpose(*counts.dims).values)
    figure, axes = plt.subplots(figsize=(7.5, 5.5), layout="constrained")
    axes.set_facecolor(SEA_COLOUR)
    axes.pcolormesh(lon, lat, np.ma.masked_equal(dataset.land_mask.values, 0), cmap="Greys", vmin=0, vmax=2.5,
                    shading="nearest")
    axes.contour(lon, lat, dataset.land_mask.values, levels=[0.5], colors="0.25", linewidths=0.6)
    everything = dataset.particle_count.values
    oil = np.ma.masked_equal(counts.values, 0)
    mesh = axes.pcolormesh(lon, lat, oil, cmap="YlOrBr", vmin=1, vmax=max(2, int(everything.max())),
                           shading="nearest")
    for line in outline or []:
        axes.plot(line[:, 0], line[:, 1], color="tab:green", linewidth=1.4)
    held = everything.sum(axis=0) > 0
    if held.any():
        margin = 0.5  # degrees: enough of the coast around the oil to place it
        west, east = lon[held].min() - margin, lon[held].max() + margin
        south, north = lat[held].min() - margin, lat[held].max() + margin
        axes.set_xlim(west, east)
        axes.set_ylim(south, north)
    axes.set_aspect(1.0 / np.cos(np.radians(float(np.mean(lat)))))
    axes.set_xlabel("longitude (degrees east)")
    axes.set_ylabel("latitude (degrees north)")
    axes.set_title(str(dataset.time.values[index])[:16].replace("T", " ") + " UTC")
    figure.colorbar(mesh, ax=axes, label="particles in the cell")
    if outline:
        axes.plot([], [], color="tab:green", label="where the oil was seen")
        axes.legend(loc="lower left", fontsize=9)
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=80)
    plt.close(figure)
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def _parameters(dataset: Any) -> list[tuple[str, str]]:
    return [(name.removeprefix("parameter_").replace("_", " "), str(value))
            for name, value in dataset.attrs.items() if name.startswith("parameter_")]


_SCRIPT = """
const frames = document.querySelectorAll('#frames img');
const slider = document.getElementById('slider');
const label = document.getElementById('when');
function show(index) {
  frames.forEach((frame, at) => { frame.hidden = at !== index; });
  slider.value = index;
  label.textContent = frames[index].dataset.time;
}
slider.addEventListener('input', () => show(Number(slider.value)));
document.getElementById('back').addEventListener('click', () => show(Math.max(0, Number(slider.value) - 1)));
document.getElementById('on').addEventListener('click',
  () => show(Math.min(frames.length - 1, Number(slider.value) + 1)));
show(0);
"""


def _page(title: str, frames: list[str], times: list[str], budget: Path | None,
          parameters: list[tuple[str, str]]) -> str:
    images = "\n".join(
        f'<img src="data:image/png;base64,{frame}" data-time="{html.escape(time)}" alt="the oil at {html.escape(time)}"'
        f'{" hidden" if index else ""}>'
        for index, (frame, time) in enumerate(zip(frames, times))
    )
    budget_part = "" if budget is None else (
        '<h2>The oil\'s budget</h2><img alt="the budget over time" src="data:image/png;base64,'
        + base64.b64encode(budget.read_bytes()).decode("ascii") + '">')
    rows = "\n".join(f"<tr><th>{html.escape(name)}</th><td>{html.escape(value)}</td></tr>"
                     for name, value in parameters)
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{html.escape(title)}</title>
<style>body{{font-family:sans-serif;margin:1em;max-width:62em}} th{{text-align:left;padding-right:1em}}
#frames img{{max-width:100%}} .controls{{display:flex;gap:.6em;align-items:center}}</style></head>
<body><h1>{html.escape(title)}</h1>
<div class="controls"><button id="back">&larr;</button>
<input id="slider" type="range" min="0" max="{len(frames) - 1}" step="1" value="0" aria-label="time">
<button id="on">&rarr;</button><span id="when"></span></div>
<div id="frames">
{images}
</div>
{budget_part}
<h2>The run's parameters</h2><table>
{rows}
</table>
<script>{_SCRIPT}</script>
</body></html>
"""
