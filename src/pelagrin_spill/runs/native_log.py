"""Keeping the simulator's own prints off the terminal and in a log file.

The native code writes diagnostics straight to the process's standard output
(file descriptor 1), below Python's ``sys.stdout``; they would tear through
the progress bar. While a command runs, descriptor 1 is pointed at a log file
and restored afterwards. The commands write that file under a temporary name
in their set of result files, so it appears with the results, and an
interrupted run leaves an earlier run's log as it was.
"""

from __future__ import annotations

import ctypes
import os
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import TYPE_CHECKING, BinaryIO

if TYPE_CHECKING:
    from pelagrin_spill.io.all_or_nothing import OutputFiles

OUTSIDE_SPAWN = "spawned outside map"
NO_FREE_CELL = "looked for too long"
NEGATIVE_COUNT = "erased particle where should be none"
# What each of the simulator's diagnostics means, for the terminal summary.
MEANINGS = {
    OUTSIDE_SPAWN: "a new particle would have started outside the map and was not added",
    NO_FREE_CELL: "a particle found no free cell nearby and went into a full cell, above the cap",
    NEGATIVE_COUNT: "a cell's particle count went below zero (a fault in the simulator: please report it)",
}
_CHUNK = 1 << 20


_libc: ctypes.CDLL | None = None


def _flush_c_stdio() -> None:
    # The native side writes through C stdio, whose buffer must be emptied
    # before descriptor 1 changes hands, or its text lands on the wrong side.
    # The C library is looked up once: a run flushes after every step.
    global _libc
    try:
        if _libc is None:
            _libc = ctypes.CDLL(None)
        _libc.fflush(None)
    except (OSError, AttributeError, TypeError):
        pass


_LINE_BUFFERED = 1  # C's _IOLBF
_line_buffer: ctypes.Array[ctypes.c_char] | None = None  # C stdio's, kept for the process's life


def whole_lines_on_c_stdout() -> None:
    """Has C stdio buffer standard output by line, so that each of the simulator's lines is one write.

    Unbuffered (as Python's -u or PYTHONUNBUFFERED leave it), a line goes out
    as its text and then its end, and processes writing into one log, as an
    ensemble's member processes do, would interleave the pieces.
    """
    global _line_buffer
    _flush_c_stdio()
    try:
        libc = _libc if _libc is not None else ctypes.CDLL(None)
        # A buffer of its own: given none, the C library keeps the one byte of an unbuffered stream.
        _line_buffer = ctypes.create_string_buffer(1 << 16)
        libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), _line_buffer, _LINE_BUFFERED, len(_line_buffer))
    except (OSError, AttributeError, ValueError):
        pass


class NativeLog:
    """Reads back what the native side has written since the last call, counting each kind of diagnostic.

    The log is read through a descriptor of its own, kept open, at the offset last reached.
    """

    def __init__(self, log: BinaryIO, path: Path | None, shown_as: Path | None = None) -> None:
        """``path`` None: an anonymous log, which no folder shows."""
        self._log = log
        self.path = path
        self.shown_as = path if shown_as is None else shown_as  # where the user will find it
        self.lines = 0
        self.counts = dict.fromkeys(MEANINGS, 0)
        self._offset = 0
        self._unfinished = ""  # a line cut by the end of a read

    def read_new(self, limit: int = -1) -> str:
        """The text written since the last read (at most ``limit`` bytes of it, if given)."""
        _flush_c_stdio()
        size = os.fstat(self._log.fileno()).st_size - self._offset
        if limit >= 0:
            size = min(size, limit)
        if size <= 0:
            return ""
        data = os.pread(self._log.fileno(), size, self._offset)
        self._offset += len(data)
        text = data.decode("utf-8", errors="replace")
        self.lines += text.count("\n")
        whole, _, self._unfinished = (self._unfinished + text).rpartition("\n")
        for message in self.counts:
            self.counts[message] += whole.count(message)
        return text

    def read_rest(self) -> None:
        """Counts what is left, a block at a time: a long ensemble's log need not fit in memory."""
        while self.read_new(_CHUNK):
            pass

    def summary(self) -> list[str]:
        """The diagnostics in plain words with their counts, and where the log is; empty if there are none."""
        if not self.lines:
            return []
        said = [f"{count} times: {MEANINGS[message]}" for message, count in self.counts.items() if count]
        if self.shown_as is not None:
            said.append(f"the simulator's own {self.lines} lines are in {self.shown_as}")
        else:
            said.append(f"the simulator printed {self.lines} lines")
        return said


@contextmanager
def _native_stdout_into(log: BinaryIO, path: Path | None, shown_as: Path | None) -> Iterator[NativeLog]:
    """Descriptor 1 pointed at the open file ``log`` for the duration of the block."""
    sys.stdout.flush()
    _flush_c_stdio()
    saved = os.dup(1)
    try:
        os.dup2(log.fileno(), 1)
        try:
            native_log = NativeLog(log, path, shown_as)
            yield native_log
        finally:
            _flush_c_stdio()
            os.dup2(saved, 1)
        native_log.read_rest()  # count what was written after the caller's last read
    finally:
        os.close(saved)


@contextmanager
def native_stdout_to(path: Path, shown_as: Path | None = None) -> Iterator[NativeLog]:
    """Redirect descriptor 1 to ``path`` for the duration of the block.

    ``shown_as`` is the name the summary gives the log (the file's name once
    its results are committed). Once the block is left, the log's ``lines``
    say whether the simulator printed anything.
    """
    with open(path, "w+b") as log, _native_stdout_into(log, Path(path), shown_as) as native_log:
        yield native_log


@contextmanager
def native_stdout_anonymous() -> Iterator[NativeLog]:
    """As ``native_stdout_to``, into a file with no name that goes with the block: a run that keeps no files."""
    with tempfile.TemporaryFile() as log, _native_stdout_into(log, None, None) as native_log:
        yield native_log


@contextmanager
def native_log_in(outputs: OutputFiles, name: str) -> Iterator[NativeLog]:
    """The simulator's prints as the file ``name`` of the result set ``outputs`` (an ``OutputFiles``).

    The file is left out of the set when the simulator printed nothing, so a
    log beside the results always means there is something to read.
    """
    path = outputs.reserve(name)
    with native_stdout_to(path, outputs.folder / name) as log:
        yield log
    if path.stat().st_size == 0:
        outputs.drop(name)
