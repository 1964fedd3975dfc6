"""The colour scale of a run that spills a named oil: the slick's thickness in micrometres, on a logarithmic
scale marked with the Bonn Agreement appearance classes, the terms an observer reports in.

The density a run reads out is 1 for a cell at the cap, a layer ``max_thickness`` thick (1 mm by default).
Spilled oil spreads to micrometres within hours, a thousandth of that: on a linear scale from 0 to 1 mm
all of it would take the palest colour. On the log scale each appearance class, from the thinnest sheen
(0.04 um) to continuous true colour (above 200 um), has a band of colours of its own. The thickness drawn
is that of the oil as it was released, smoothed like the density; the GeoTIFF's band holds the weathered
emulsion's per cell.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
from matplotlib.axes import Axes
from matplotlib.colors import LogNorm
from matplotlib.figure import Figure
from matplotlib.image import AxesImage
from matplotlib.ticker import FixedLocator, NullLocator

from pelagrin_spill.observed.outlines import BONN_AGREEMENT_CODES

THINNEST_SHEEN_UM = 1e6 * BONN_AGREEMENT_CODES[1][1]
THICKNESS_LABEL = "oil thickness (µm) as released, smoothed over 5 x 5 cells"
# Class names short enough to stand beside the colour bar.
_SHORT_NAMES = {1: "sheen", 2: "rainbow", 3: "metallic", 4: "discontinuous\ntrue colour", 5: "continuous\ntrue colour"}


def thickness_norm(unit_um: float) -> LogNorm:
    """The log scale of densities whose 1 stands for ``unit_um`` micrometres: thinnest sheen to the cap."""
    return LogNorm(vmin=THINNEST_SHEEN_UM / unit_um, vmax=1.0, clip=False)


def faintest_seen(unit_um: float) -> float:
    """The density of the thinnest sheen an observer sees: thinner oil is left uncoloured."""
    return THINNEST_SHEEN_UM / unit_um


def thickness_colour_bar(
    figure: Figure, image: AxesImage, axes: Axes | Sequence[Axes], exceeded: bool, unit_um: float
) -> None:
    """The colour bar in micrometres, with each appearance class's range marked and named beside it."""
    colourbar = figure.colorbar(image, ax=axes, shrink=0.9, extend="max" if exceeded else "neither")
    colourbar.set_label(THICKNESS_LABEL)
    top_um = unit_um
    bounds = [1e6 * lower for _, lower, _ in BONN_AGREEMENT_CODES.values()] + [top_um]
    bar = colourbar.ax
    bar.yaxis.set_major_locator(FixedLocator([b / unit_um for b in bounds]))
    bar.yaxis.set_minor_locator(NullLocator())
    bar.set_yticklabels([f"{b:g}" for b in bounds])
    for (lower, upper), code in zip(zip(bounds[:-1], bounds[1:]), BONN_AGREEMENT_CODES):
        middle = float(np.sqrt(lower * upper)) / unit_um
        bar.annotate(f"{code} {_SHORT_NAMES[code]}", (0.0, middle), xycoords=("axes fraction", "data"),
                     xytext=(-4, 0), textcoords="offset points", ha="right", va="center", fontsize="x-small")
    for bound in bounds[1:-1]:
        bar.axhline(bound / unit_um, color="white", linewidth=0.8)
