"""Command line front end of the pelagrin drift simulator.

A pure-Python package beside the extension module ``pelagrin``: it turns
coastlines into map files, runs and plots single spills and runs ensembles.
The console command ``pelagrin`` enters through :func:`pelagrin_cli.cli.main`.
"""

__all__ = ["__version__"]

__version__ = "0.0.3"
