"""The run command's ``--strand-after`` (oil held against the coast that long is taken off the water) and
``--refloat-half-life`` (how soon it floats off again)."""

from __future__ import annotations

import argparse
import math

from pelagrin_spill.model.units import parse_duration


def duration(text: str) -> float:
    """A duration flag's seconds from text such as 6h or 30min."""
    try:
        return parse_duration(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def half_life(text: str) -> float:
    """The refloat half-life's seconds, or infinity for ``never``."""
    return math.inf if text == "never" else duration(text)


def add_stranding_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--strand-after",
        type=duration,
        metavar="DURATION",
        help="strand oil that stays this long without a break in a sea cell touching land (8 neighbours), "
        "e.g. 6h: it leaves the water and is counted on its cell (default: no stranding)",
    )
    parser.add_argument(
        "--refloat-half-life",
        type=half_life,
        metavar="DURATION",
        help="half-life of stranded oil on the shore: over each step it floats off again with the chance that "
        "keeps half of it there after this time, or 'never' (default: 1h, PyGNOME's default for all land)",
    )
