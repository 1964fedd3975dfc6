"""``budget.png``: where a named oil went, as stacked areas over the run's time, in tonnes.

The stack's top is the oil released so far, so a spill that goes on releasing
shows its rise, and every band is one compartment of the budget: afloat,
evaporated, dispersed, beached (on the shore) and off the map.
"""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

import numpy as np

from pelagrin_spill.oil import Compartments
from pelagrin_spill.oil.in_run import BUDGET_COMPARTMENTS

BUDGET_PNG = "budget.png"
DPI = 110
# Oil afloat dark, what the air took pale, the sea's share blue, the coast's brown, what left grey.
_COLOURS = {
    "afloat": "#2b2b2b",
    "evaporated": "#f2c45a",
    "dispersed": "#3d85c6",
    "beached": "#8c5a2b",
    "off_map": "#b7b7b7",
}
_LABELS = {
    "afloat": "afloat",
    "evaporated": "evaporated",
    "dispersed": "dispersed in the water column",
    "beached": "beached",
    "off_map": "carried off the map",
}


def save_budget_png(path: Path, hours: np.ndarray, budget: Sequence[Compartments], title: str) -> None:
    """Draws the budget after each step (``hours`` since the start, one per entry of ``budget``)."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg  # loaded by the drawing, not by every run
    from matplotlib.figure import Figure

    figure = Figure(figsize=(8.0, 4.5), dpi=DPI, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    bands = [np.array([getattr(entry, name) for entry in budget]) / 1000.0 for name in BUDGET_COMPARTMENTS]
    axes.stackplot(
        hours,
        *bands,
        labels=[_LABELS[name] for name in BUDGET_COMPARTMENTS],
        colors=[_COLOURS[name] for name in BUDGET_COMPARTMENTS],
        alpha=0.9,
    )
    released = np.array([entry.released for entry in budget]) / 1000.0
    axes.plot(hours, released, color="black", linewidth=1.0, linestyle="--", label="released")
    axes.set_xlim(float(hours[0]), float(hours[-1]) if hours[-1] > hours[0] else float(hours[0]) + 1.0)
    axes.set_ylim(0.0, max(float(released.max(initial=0.0)) * 1.05, 1e-9))
    axes.set_xlabel("hours since the start")
    axes.set_ylabel("oil, tonnes (water in the emulsion not counted)")
    axes.set_title(title)
    axes.grid(alpha=0.3)
    # The legend lists the bands top to bottom, as they are stacked.
    handles, labels = axes.get_legend_handles_labels()
    axes.legend(handles[::-1], labels[::-1], loc="center left", bbox_to_anchor=(1.01, 0.5), frameon=False)
    figure.savefig(path)
