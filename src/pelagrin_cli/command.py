"""The ``pelagrin`` command's entry point: the process is set up before NumPy loads, then the command runs."""

from __future__ import annotations

import os


def main() -> int:
    # NumPy's BLAS starts a thread per core as it loads, which costs the command's start 0.07 s and a core
    # of spinning while it runs; the command multiplies no matrices, so one thread serves. A value the user
    # set stays.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    from pelagrin_cli.cli import main as command

    return command()
