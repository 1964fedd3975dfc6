"""The simulator writes its diagnostics to file descriptor 1, below Python's sys.stdout."""

import contextlib
import os
import sys


@contextlib.contextmanager
def native_output_discarded():
    """Points descriptor 1 at /dev/null for the block: for runs whose diagnostics are
    checked elsewhere, and whose floods of them must not pile up in a capture."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as devnull:
        os.dup2(devnull.fileno(), 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
