"""Command line front end of the pelagrin drift simulator.

A pure-Python package beside the extension module ``pelagrin``: it turns
coastlines into map files, runs and plots single spills and runs ensembles.
The console command ``pelagrin`` enters through :func:`pelagrin_cli.cli.main`.
"""

from importlib import metadata

__all__ = ["__version__"]

# The distribution's version, which pyproject.toml alone defines.
__version__ = metadata.version("pelagrin")
