"""Bounds on the time and memory of one call, for tests that drive the module with arbitrary input.

A call that never returns cannot be failed from the thread it runs in, and the
native calls run in the test's own thread. So a watcher thread ends the whole
process once a call has run past its bound: it writes what was being called and
the traceback of every thread to the file descriptor it was given (the real
standard error, not pytest's capture, which would be lost with the process),
then exits with status 1. The test run fails loudly instead of hanging.

The watcher is Python code and needs the interpreter lock; a call that hangs
while holding it (a constructor, which reads its map with the lock held) is
caught by the interpreter's own fault handler a little later instead, which
prints the tracebacks only.
"""

import contextlib
import faulthandler
import os
import resource
import threading
import time

# Seconds the fault handler waits beyond the watcher's bound.
BACKSTOP_GRACE = 10.0


class CallBounds:
    """`with bounds.call("what"):` fails the process if the body runs longer than
    `seconds`, and the test if it raises the peak resident memory of the process
    by more than `megabytes`."""

    def __init__(self, seconds, megabytes, report_fd):
        self.seconds = seconds
        self.megabytes = megabytes
        self.report_fd = report_fd
        self._pending = None
        self._deadline = 0.0
        self._closed = False
        self._changed = threading.Condition()
        self._watcher = threading.Thread(target=self._watch, name="call-bounds watcher", daemon=True)
        self._watcher.start()

    @contextlib.contextmanager
    def call(self, description):
        peak_before = peak_resident_megabytes()
        with self._changed:
            self._pending = description
            self._deadline = time.monotonic() + self.seconds
            self._changed.notify()
        faulthandler.dump_traceback_later(self.seconds + BACKSTOP_GRACE, exit=True, file=self.report_fd)
        try:
            yield
        finally:
            faulthandler.cancel_dump_traceback_later()
            with self._changed:
                self._pending = None
                self._changed.notify()
        grown = peak_resident_megabytes() - peak_before
        assert grown <= self.megabytes, f"{description} raised the peak memory by {grown:.0f} MB"

    def close(self):
        with self._changed:
            self._closed = True
            self._changed.notify()
        self._watcher.join()

    def _watch(self):
        with self._changed:
            while not self._closed:
                if self._pending is None:
                    self._changed.wait()
                    continue
                remaining = self._deadline - time.monotonic()
                if remaining > 0:
                    self._changed.wait(remaining)
                    continue
                os.write(self.report_fd, f"\n{self._pending} did not return within {self.seconds} s\n".encode())
                faulthandler.dump_traceback(self.report_fd, all_threads=True)
                os._exit(1)


def peak_resident_megabytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # Linux counts in kilobytes
