"""The run command's ``--strand-after``: oil held against the coast that long is taken off the water."""

from __future__ import annotations

import argparse

from pelagrin_spill.units import parse_duration


def duration(text: str) -> float:
    """A duration flag's seconds from text such as 6h or 30min."""
    try:
        return parse_duration(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_stranding_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--strand-after",
        type=duration,
        metavar="DURATION",
        help="strand oil that stays this long without a break in a sea cell touching land (8 neighbours), "
        "e.g. 6h: it leaves the water and is counted on its cell (default: no stranding)",
    )
