"""Keeping the simulator's own prints off the terminal and in a log file.

The native code writes diagnostics straight to the process's standard output
(file descriptor 1), below Python's ``sys.stdout``; they would tear through
the progress bar. While a command runs, descriptor 1 is pointed at a log file
in the output directory and restored afterwards.
"""

from __future__ import annotations

import ctypes
import os
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

OUTSIDE_SPAWN = "spawned outside map"


def _flush_c_stdio() -> None:
    # The native side writes through C stdio, whose buffer must be emptied
    # before descriptor 1 changes hands, or its text lands on the wrong side.
    try:
        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError, TypeError):
        pass


class NativeLog:
    """Reads back what the native side has written since the last call."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self.lines = 0
        self._offset = 0

    def read_new(self) -> str:
        _flush_c_stdio()
        with open(self.path, "rb") as log:
            log.seek(self._offset)
            data = log.read()
        self._offset += len(data)
        text = data.decode("utf-8", errors="replace")
        self.lines += text.count("\n")
        return text


@contextmanager
def native_stdout_to(path: Path) -> Iterator[NativeLog]:
    """Redirect descriptor 1 to ``path`` for the duration of the block.

    The file is removed again when the simulator printed nothing, so a log in
    the output directory always means there is something to read.
    """
    sys.stdout.flush()
    _flush_c_stdio()
    saved = os.dup(1)
    try:
        with open(path, "wb") as log:
            os.dup2(log.fileno(), 1)
        try:
            native_log = NativeLog(path)
            yield native_log
        finally:
            _flush_c_stdio()
            os.dup2(saved, 1)
        native_log.read_new()  # count what was written after the caller's last read
        if native_log.path.stat().st_size == 0:
            native_log.path.unlink()
    finally:
        os.close(saved)
