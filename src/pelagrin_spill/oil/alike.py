"""Neighbouring particles in the same state, weathered once for all of them.

The particles of one release share their age, and in a uniform wind and sea
everything else weathering reads: they stay alike step after step. The
particles are kept in id order, so such particles lie next to each other;
finding where a run of alike particles begins takes a comparison of
neighbours, which costs far less than the logarithms, powers and
exponentials of the weathering itself. Those are then worked out once per
run and spread over its particles: every particle gets the very value it
would get on its own, bit for bit, since the same inputs give the same
result.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray


class Alike:
    """Runs of neighbouring particles with equal values in every one of ``keys`` (arrays of ``count``, or scalars).

    ``distinct`` True takes every particle on its own (no comparison made).
    """

    def __init__(self, count: int, *keys: ArrayLike, distinct: bool = False) -> None:
        self.count = count
        arrays = [np.asarray(key) for key in keys if np.ndim(key) == 1]
        if distinct or count < 2:
            self.starts: NDArray[np.intp] | None = None
            return
        differs = np.zeros(count - 1, dtype=bool)
        for array in arrays:
            differs |= array[1:] != array[:-1]
        starts = np.flatnonzero(differs)
        if starts.size * 2 > count:  # mostly distinct: spreading would cost more than it saves
            self.starts = None
            return
        self.starts = np.concatenate([np.zeros(1, dtype=np.intp), starts + 1])
        self.counts = np.diff(np.append(self.starts, count))

    def take(self, value: Any) -> Any:
        """One value per run: a scalar as it is, an array at each run's first particle."""
        if self.starts is None or np.ndim(value) == 0:
            return value
        return np.asarray(value)[self.starts]

    def spread(self, values: ArrayLike) -> NDArray[np.float64]:
        """Each run's value over its particles, as an array of ``count``."""
        array = np.asarray(values, dtype=np.float64)
        if self.starts is None:
            return np.broadcast_to(array, (self.count,)).copy() if array.ndim == 0 else array
        return np.repeat(array, self.counts) if array.ndim else np.full(self.count, float(array))


def newer_ids(ids: NDArray[np.int64], last: int | None) -> NDArray[np.int64]:
    """The ids above ``last`` (None: all), in increasing order, among the simulator's ``ids``.

    The simulator keeps its particles in id order, new ones last, so they are found by a binary search, not by a
    scan of every id; a run of ids out of order is sorted first.
    """
    if last is None:
        return np.sort(ids)
    at = int(np.searchsorted(ids, last, side="right"))
    tail = ids[at:]
    if (at == 0 or ids[at - 1] <= last) and (tail.size < 2 or bool(np.all(tail[1:] > tail[:-1]))):
        if at == ids.size or ids[at] > last:
            return tail
    return np.sort(ids[ids > last])
