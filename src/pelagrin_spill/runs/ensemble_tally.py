"""Counting ensemble members as they finish, in memory that does not grow with their number.

Members finish in any order. Their oil is summed at once (integer counts do
not depend on the order); their source cells go to a stream in member order,
so a member that finishes early waits in a small buffer until the ones
before it are in. ``MemberWindow`` keeps that buffer small: it hands out a
member only while it is at most ``window`` members past the oldest member not
yet counted.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any

import numpy as np

from pelagrin_spill.runs.ensemble_oil import OilTally


class Tally:
    """Per-cell number of members that held oil, and of members that had a source there."""

    def __init__(self, shape: tuple[int, int], write_sources: Callable[[np.ndarray], None],
                 oil: OilTally | None = None) -> None:
        """``oil``: the tally of the members' oil, for an ensemble that spills a named oil."""
        self.hits = np.zeros(shape, dtype=np.int32)
        self.oil = oil
        self.source_cells = np.zeros(shape, dtype=np.int64)
        self.counted = 0  # members whose sources are written, all of them before any later one
        self._write_sources = write_sources
        self._early: dict[int, np.ndarray] = {}

    def add(self, member: int, result: Sequence[Any]) -> None:
        """``result``: the member's held cells and source cells, and its oil (``ensemble_oil.MemberOil``) if any."""
        held, sources = result[0], result[1]
        if self.oil is not None:
            self.oil.add(member, result[2])
        self.hits += held
        # A cell shared by several sources of one member counts that member once.
        cells = np.unique(np.ravel_multi_index((sources[0], sources[1]), self.source_cells.shape))
        self.source_cells.reshape(-1)[cells] += 1
        self._early[member] = sources
        while self.counted in self._early:
            self._write_sources(self._early.pop(self.counted))
            self.counted += 1

    @property
    def waiting(self) -> int:
        """Members counted but not yet written, because an earlier one is still running."""
        return len(self._early)


class MemberWindow:
    """Hands out (member, seed) in seed order, never more than ``window`` past the oldest uncounted member.

    The window is a multiple of the members the executor keeps in flight, set
    by ``keep_in_flight``; a slow member then holds back at most that many.
    """

    WINDOW_PER_MEMBER_IN_FLIGHT = 8

    def __init__(self, seeds: range, tally: Tally) -> None:
        self._seeds = seeds
        self._tally = tally
        self._window = self.WINDOW_PER_MEMBER_IN_FLIGHT
        self._next = 0

    def keep_in_flight(self, members: int) -> int:
        """Sizes the window for ``members`` in flight; returns that number (at least 1)."""
        members = max(1, members)
        self._window = self.WINDOW_PER_MEMBER_IN_FLIGHT * members
        return members

    def take(self) -> tuple[int, int] | None:
        if self._next >= len(self._seeds) or self._next >= self._tally.counted + self._window:
            return None
        member = self._next
        self._next += 1
        return member, self._seeds[member]
