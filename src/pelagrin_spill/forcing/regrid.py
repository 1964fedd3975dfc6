"""Bilinear interpolation from a regular latitude-longitude grid to the map's cell centres.

The brackets and weights depend only on the two grids, so they are computed
once per forcing and applied to every forcing time. Each axis is handled on
its own: latitudes may run north to south, longitudes may use 0..360 and a
global grid wraps around; a regional grid may cross the date line in either
convention (170..180 and -180..-170 is one region 20 degrees wide). The
centres of a latitude-longitude map form a grid of rows and columns
(``Bilinear``); those of a projected map are points, each with its own
latitude and longitude (``PointBilinear``). Only the source rows and columns
that some cell centre needs are ever read from the files.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

# Grid points closer than this (degrees) to the edge of a grid still count as inside it.
EDGE_TOLERANCE = 1e-9
# A longitude axis is global when no gap round the circle is wider than this many of its middle steps.
GLOBAL_GAP_STEPS = 2.0


@dataclass(frozen=True)
class AxisBrackets:
    """For every target: the two source indices around it and the weight of the second.

    ``lower`` and ``upper`` index ``needed`` (the sorted source indices that
    must be read), so they also index an array holding only those rows.
    """

    needed: np.ndarray  # int, sorted source indices
    lower: np.ndarray  # int, into ``needed``
    upper: np.ndarray  # int, into ``needed``
    weight: np.ndarray  # float64 in [0, 1]: weight of ``upper``


class OutsideGrid(ValueError):
    """A target lies outside the source axis; carries the two spans for the message."""

    def __init__(self, source_span: tuple[float, float], target_span: tuple[float, float]) -> None:
        super().__init__(f"targets {target_span} outside source {source_span}")
        self.source_span = source_span
        self.target_span = target_span


class UnusableAxis(ValueError):
    """A source axis that cannot be interpolated on: too short, repeated values, NaN or infinity."""


def _strictly_increasing(source: np.ndarray, what: str) -> np.ndarray:
    order = np.argsort(source, kind="stable")
    ordered = source[order]
    if ordered.size < 2 or not np.all(np.diff(ordered) > 0) or not np.all(np.isfinite(ordered)):
        raise UnusableAxis(f"the {what} axis needs at least two distinct, finite, non-repeated values")
    return order


def brackets(source: np.ndarray, targets: np.ndarray, what: str, periodic: bool = False) -> AxisBrackets:
    """Brackets of ``targets`` on ``source`` (any order); ``periodic`` for longitudes.

    With ``periodic`` each target is shifted by whole turns of 360 onto the
    source's range, and a source that covers the whole circle wraps from its
    last point to its first.
    """
    source = np.asarray(source, dtype=np.float64)
    targets = np.asarray(targets, dtype=np.float64)
    order = _strictly_increasing(source, what)
    ordered = source[order]
    low, high = ordered[0], ordered[-1]
    positions = targets
    wraps = False
    if periodic:
        steps = np.diff(ordered)
        gaps = np.append(steps, low + 360.0 - high)  # the last: from the last point round to the first
        widest = int(np.argmax(gaps))
        wraps = bool(gaps[widest] <= GLOBAL_GAP_STEPS * np.median(steps) + EDGE_TOLERANCE)
        if not wraps and widest < steps.size:
            # A regional grid across the date line: it starts east of its widest gap and runs on past 360.
            first = widest + 1
            ordered = np.concatenate([ordered[first:], ordered[:first] + 360.0])
            order = np.concatenate([order[first:], order[:first]])
            low, high = ordered[0], ordered[-1]
        positions = low + np.mod(targets - low, 360.0)
        # A target a rounding error west of the first point comes out near 360 above it.
        positions = np.where(positions - 360.0 >= low - EDGE_TOLERANCE, positions - 360.0, positions)
    if wraps:
        extended = np.append(ordered, low + 360.0)
        index_of = np.append(order, order[0])
    else:
        extended = ordered
        index_of = order
        outside = (positions < low - EDGE_TOLERANCE) | (positions > high + EDGE_TOLERANCE)
        if outside.any():
            raise OutsideGrid((float(low), float(high)), (float(targets.min()), float(targets.max())))
        positions = np.clip(positions, low, high)
    # A target on a grid point takes that point as ``lower`` with weight 0, the last point too
    # (then ``upper`` is the same point), so ``a + w (b - a)`` gives the grid value bit for bit.
    lower = np.clip(np.searchsorted(extended, positions, side="right") - 1, 0, extended.size - 1)
    upper = np.minimum(lower + 1, extended.size - 1)
    span = extended[upper] - extended[lower]
    weight = np.clip(np.divide(positions - extended[lower], span, out=np.zeros_like(span), where=span > 0), 0.0, 1.0)
    source_lower = index_of[lower]
    source_upper = index_of[upper]
    needed = np.unique(np.concatenate([source_lower, source_upper]))
    return AxisBrackets(
        needed=needed,
        lower=np.searchsorted(needed, source_lower),
        upper=np.searchsorted(needed, source_upper),
        weight=weight,
    )


@dataclass(frozen=True)
class Bilinear:
    """Bilinear weights from a (lat, lon) source block to (H, W) cell centres."""

    lat: AxisBrackets
    lon: AxisBrackets

    def apply(self, block: np.ndarray) -> np.ndarray:
        """``block`` (len(lat.needed), len(lon.needed)), no NaN; returns a new (H, W) array.

        Along longitude first, on the few source rows, then along latitude,
        each as ``a + w (b - a)`` with the operations done in place.
        """
        along = np.take(block, self.lon.upper, axis=1)
        west = np.take(block, self.lon.lower, axis=1)
        along -= west
        along *= self.lon.weight
        along += west
        # Typed: some NumPy releases' stubs give np.take's result as Any.
        result: np.ndarray = np.take(along, self.lat.upper, axis=0)
        south = np.take(along, self.lat.lower, axis=0)
        result -= south
        result *= self.lat.weight[:, None]
        result += south
        return result


@dataclass(frozen=True)
class PointBilinear:
    """Bilinear weights from a (lat, lon) source block to points, laid out as ``shape`` (H, W).

    Point i lies between source rows ``lat.lower[i]``, ``lat.upper[i]`` and
    columns ``lon.lower[i]``, ``lon.upper[i]``; the same ``a + w (b - a)``
    as ``Bilinear``, along longitude first.
    """

    lat: AxisBrackets
    lon: AxisBrackets
    shape: tuple[int, int]

    def apply(self, block: np.ndarray) -> np.ndarray:
        """``block`` (len(lat.needed), len(lon.needed)), no NaN; returns a new ``shape`` array."""
        lat, lon = self.lat, self.lon
        south = block[lat.lower, lon.lower]
        south += lon.weight * (block[lat.lower, lon.upper] - south)
        north: np.ndarray = block[lat.upper, lon.lower]
        north += lon.weight * (block[lat.upper, lon.upper] - north)
        north -= south
        north *= lat.weight
        north += south
        return north.reshape(self.shape)
