"""Oil-spill drift from Python: maps, spills in physical units, forcing, runs and ensembles as xarray Datasets.

A pure-Python package beside the extension module ``pelagrin`` (the
simulator, in cells and seconds); the ``pelagrin`` command and the Gymnasium
environments build on it.

Examples
--------
>>> import pelagrin_spill as ps
>>> spill = ps.Spill(
...     releases=[ps.PointRelease(at=(28.74, -88.39), duration="6h", amount="1000m3", particles=200)],
...     start="2010-04-20T22:00", duration="12h", time_step="1h",
...     physics=ps.Physics(diffusivity=5.0),
...     forcing=ps.UniformForcing(wind=(8.0, 270.0), current=(0.1, 0.0)),
... )
>>> result = ps.run(spill)
>>> int(result["particle_count"].isel(time=-1).sum())
200

Quantities carry their units, and a mistake is one line naming the field:

>>> ps.Spill(duration=48).scenario()
Traceback (most recent call last):
    ...
pelagrin_spill.errors.PelagrinError: duration: 48 has no unit: give text such as '48h' or '48min', or a timedelta
"""

from importlib import metadata

# The distribution's version, which pyproject.toml alone defines; set first,
# since modules that record it in result files import it from here.
__version__ = metadata.version("pelagrin")

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.model.parts import ForcingFiles, Oil, Physics, Shore, UniformForcing
from pelagrin_spill.model.releases import OutlineRelease, PointRelease, ScheduledRelease
from pelagrin_spill.runs.from_python import run, run_ensemble
from pelagrin_spill.model.spill import Spill
from pelagrin_spill.maps.spill_map import SpillMap, load_map, make_map

__all__ = [
    "ForcingFiles",
    "Oil",
    "OutlineRelease",
    "PelagrinError",
    "Physics",
    "PointRelease",
    "ScheduledRelease",
    "Shore",
    "Spill",
    "SpillMap",
    "UniformForcing",
    "__version__",
    "load_map",
    "make_map",
    "run",
    "run_ensemble",
]
