"""Ctrl-C (SIGINT) and SIGTERM stop the command as an exception, whatever the process inherited.

A process started in the background by a shell without job control, as batch
systems and scripts start it, inherits SIGINT ignored, and Python then
installs no handler of its own: Ctrl-C would do nothing. SIGTERM's default
ends the process at once, leaving the hidden files of a result set that was
being written and a folder made for it. Raised as an exception instead, both
unwind the result set, which removes what it had written.
"""

from __future__ import annotations

import signal
from types import FrameType


class Interrupted(KeyboardInterrupt):
    """The command was stopped by ``signal_number``; a KeyboardInterrupt, so that every unwinding path treats it so."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number

    @property
    def exit_code(self) -> int:
        # What a shell shows for a command that a signal ended: 128 + its number (130 for SIGINT, 143 for SIGTERM).
        return 128 + self.signal_number


def _raise_interrupted(signal_number: int, frame: FrameType | None) -> None:
    raise Interrupted(signal_number)


def stop_on_signals() -> None:
    """SIGINT and SIGTERM raise ``Interrupted`` in the main thread from now on."""
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, _raise_interrupted)
