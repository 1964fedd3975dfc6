"""The run command's releases from what was seen or reported: ``--outline`` of a slick, or a ``--schedule``."""

from __future__ import annotations

import argparse
from typing import Any

from pelagrin_cli.stranding_flag import duration
from pelagrin_spill.model.units import parse_thickness


def thickness_or_attribute(text: str) -> float | str:
    """A thickness in metres from ``0.1``, ``0.1mm`` or ``100um`` (a bare number is mm); other text names an
    attribute."""
    if not text.strip()[:1].isdigit() and text.strip()[:1] not in ".+-":
        return text
    try:
        return parse_thickness(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_observed_options(parser: argparse.ArgumentParser) -> None:
    """The outline of a slick seen, or a schedule of releases, instead of --spill."""
    group = add_outline_options(parser)
    group.add_argument(
        "--schedule",
        metavar="CSV",
        help="release the oil as a table says: columns time, lat, lon and rate_m3_per_h (until the point's next "
        "row; end with 0) or amount_m3; it gives the amount of oil, and its first time the start",
    )


def add_outline_options(parser: argparse.ArgumentParser) -> Any:
    """The outline of a slick seen, its thickness and its age; returns the group, for more of its kind."""
    group = parser.add_argument_group(
        "oil as it was seen or reported (instead of --spill; physical units)"
    )
    group.add_argument(
        "--outline",
        metavar="FILE",
        help="spread the oil over the polygons of an outline: GeoJSON, shapefile, GeoPackage or WKT text; "
        "--start is when it was seen",
    )
    group.add_argument("--outline-crs", metavar="CRS", help="CRS of an outline that names none (EPSG:4326)")
    group.add_argument(
        "--outline-thickness",
        type=thickness_or_attribute,
        metavar="THICKNESS|ATTRIBUTE",
        help="the slick's thickness (0.1mm, 50um; a bare number is mm) or the attribute giving each polygon's in "
        "metres: "
        "the oil's amount is then area x thickness, and the particles follow the thickness",
    )
    group.add_argument(
        "--outline-bonn-code",
        metavar="ATTRIBUTE",
        help="the attribute giving each polygon's Bonn Agreement appearance code (1 sheen to 5 continuous true "
        "colour), turned into a thickness",
    )
    group.add_argument(
        "--outline-bound",
        choices=("lower", "upper"),
        help="which end of an appearance code's thickness range to take (lower: the least oil the sighting shows)",
    )
    group.add_argument(
        "--outline-age",
        type=duration,
        metavar="DURATION",
        help="how long the oil had been on the water when it was seen, e.g. 10h: it starts as weathered as that",
    )
    return group
