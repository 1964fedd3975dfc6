"""One kind of forcing on the map's cells, at any time of the run.

Each forcing time is read (from the files, or from the arrays given) and
regridded to the cells once, when first asked for, and
kept while it is still needed; a time between two forcing times is the
linear interpolation of their two regridded fields. Members of an ensemble
running in threads share one instance, so the cache is guarded by a lock.

A forcing that covers only part of the map gives, on the cells beyond it,
still water or the values of a fallback forcing of the same kind.
"""

from __future__ import annotations

import threading
from collections import OrderedDict
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any, ClassVar, Protocol

import numpy as np

from pelagrin_spill.forcing.process_local import ProcessLocal

Field = tuple[np.ndarray, np.ndarray]  # eastward and northward, m/s, each (H, W)

# What a run does on cells beyond a forcing's coverage: refuse to run, still water there, or a fallback forcing.
OUTSIDE_COVERAGE = ("refuse", "still", "fallback")


class FrameSource(Protocol):
    def read(self, frame: int) -> Field: ...


class Regrid(Protocol):
    """From the two components' source blocks to east and north on the cells."""

    def apply_pair(self, east: np.ndarray, north: np.ndarray) -> Field: ...


@dataclass
class ForcingOnCells(ProcessLocal):
    """Velocities in m/s around the map for the frames a run needs.

    ``east`` and ``north`` are (time, lat block, lon block) with missing values
    already zero, or None when ``source`` reads each frame as it is first
    needed; ``cache_size`` frames are kept regridded (at least 2).
    """

    kind: str
    times: np.ndarray
    east: np.ndarray | None
    north: np.ndarray | None
    bilinear: Regrid  # Bilinear or PointBilinear (regular grid), CurvilinearRegrid, MeshRegrid
    cache_size: int = 4
    source: FrameSource | None = None
    outside: np.ndarray | None = None  # (H, W) bool: cells beyond the coverage; None when it covers them all
    fallback: ForcingOnCells | None = None  # the forcing on the cells beyond; None: still water there
    _cache: OrderedDict[int, Field] = field(default_factory=OrderedDict, init=False, repr=False, compare=False)
    _lock: threading.Lock = field(default_factory=threading.Lock, init=False, repr=False, compare=False)
    # A Dask worker gets the frames without the cache and the lock, and makes its own.
    PROCESS_LOCAL: ClassVar[dict[str, Callable[[], object]]] = {"_cache": OrderedDict, "_lock": threading.Lock}

    def frame(self, index: int) -> Field:
        """Forcing time ``index`` regridded to the cells; the arrays are shared: do not change them."""
        # All under the lock: members in threads share the files, whose readers are not thread-safe,
        # and a frame that one member is reading is then read once, not once by each.
        with self._lock:
            cached = self._cache.get(index)
            if cached is not None:
                self._cache.move_to_end(index)
                return cached
            east, north = self._block(index)
            regridded = self.bilinear.apply_pair(east, north)
            for array in regridded:
                array.flags.writeable = False
            self._cache[index] = regridded
            while len(self._cache) > max(2, self.cache_size):
                self._cache.popitem(last=False)
        return regridded

    def _block(self, index: int) -> Field:
        if self.source is not None:
            return self.source.read(index)
        assert self.east is not None and self.north is not None
        return self.east[index], self.north[index]

    def __getstate__(self) -> dict[str, Any]:
        # A Dask worker may not see the files: it gets every frame of the run, read here.
        state = super().__getstate__()
        if self.source is not None:
            with self._lock:
                blocks = [self.source.read(index) for index in range(self.times.size)]
            state.update(east=np.stack([b[0] for b in blocks]), north=np.stack([b[1] for b in blocks]), source=None)
        return state

    def at(self, seconds: float) -> Field:
        """The field at a time inside ``times`` (seconds since 1970), linear in time between frames.

        The arrays are new: the caller may change them.
        """
        field = self._covered_at(seconds)
        if self.outside is not None and self.fallback is None:
            for values in field:
                values[self.outside] = 0.0
        elif self.outside is not None and self.fallback is not None:
            for values, other in zip(field, self.fallback.at(seconds)):
                values[self.outside] = other[self.outside]
        return field

    def _covered_at(self, seconds: float) -> Field:
        if not self.times[0] <= seconds <= self.times[-1]:
            raise ValueError(f"time {seconds} outside the loaded forcing {self.times[0]} to {self.times[-1]}")
        after = int(np.searchsorted(self.times, seconds, side="right"))
        if after == self.times.size:
            east, north = self.frame(after - 1)
            return east.copy(), north.copy()
        before = after - 1
        weight = (seconds - self.times[before]) / (self.times[after] - self.times[before])
        return _between(self.frame(before), self.frame(after), weight)


def _between(first: Field, second: Field, weight: float) -> Field:
    """``a + w (b - a)`` per component, in place on a new array: a weight of 0 gives ``first`` bit for bit."""
    result = []
    for a, b in zip(first, second):
        value = b - a
        value *= weight
        value += a
        result.append(value)
    return result[0], result[1]
