"""Progress of a run or an ensemble: a tqdm bar, none, or the caller's own callback."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Iterator
from typing import Any, Union, cast

from tqdm import tqdm

ProgressCallback = Callable[[int, int], None]
"""Called as ``callback(done, total)`` after each step of a run or each member of an ensemble."""

Progress = Union[bool, None, ProgressCallback]
"""True for a tqdm bar, False for none, None for a bar only on a terminal, or a callback."""


def _bar_shown(progress: bool | None) -> bool | None:
    # tqdm hides a bar given disable=None when standard error is not a terminal.
    return None if progress is None else not progress


def counted(items: range, progress: Progress, desc: str, unit: str) -> Iterable[int]:
    """``items``, reporting each one done once the loop asks for the next."""
    if callable(progress):
        return _reported(items, progress)
    return cast(Iterable[int], tqdm(items, desc=desc, unit=unit, disable=_bar_shown(progress)))


def _reported(items: range, callback: ProgressCallback) -> Iterator[int]:
    total = len(items)
    for done, item in enumerate(items, start=1):
        yield item
        callback(done, total)


class _CallbackBar:
    """The part of tqdm's interface an ensemble uses, passed on to a callback."""

    def __init__(self, total: int, callback: ProgressCallback) -> None:
        self.total = total
        self.done = 0
        self.callback = callback

    def update(self, count: int = 1) -> None:
        self.done += count
        self.callback(self.done, self.total)

    def close(self) -> None:
        pass

    def __enter__(self) -> _CallbackBar:
        return self

    def __exit__(self, *exc: Any) -> None:
        pass


def progress_bar(total: int, progress: Progress, desc: str, unit: str) -> Any:
    """A bar to ``update()`` once per item done: tqdm's, or one that calls ``progress``."""
    if callable(progress):
        return _CallbackBar(total, progress)
    return tqdm(total=total, desc=desc, unit=unit, disable=_bar_shown(progress))
