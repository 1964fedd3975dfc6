"""Keeps Dask out of a command that never hands it work.

xarray looks Dask up wherever it is installed: building a DataArray imports
``dask.array`` (and with it much of SciPy) to ask whether the data is one, and
writing a NetCDF file imports ``distributed`` to ask which scheduler runs.
A single run holds nothing but NumPy arrays, so the answers are known before
the questions; the lookups were a fifth of a second of a one-particle
``pelagrin run``. Marking the packages absent in ``sys.modules`` makes
``import`` fail and ``importlib.util.find_spec`` answer None, which xarray
reads as "Dask is not installed". Only the command's own process does this,
which ends with the run; a Python session that calls the library keeps Dask.
"""

from __future__ import annotations

import sys

DASK_PACKAGES = ("dask", "distributed")


def hide_unused_dask() -> None:
    """Marks Dask absent for the rest of the process, unless something loaded it already."""
    for name in DASK_PACKAGES:
        sys.modules.setdefault(name, None)  # type: ignore[arg-type]  # None in sys.modules means "cannot be imported"
