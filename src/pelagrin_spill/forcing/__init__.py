"""Real forcing: time-varying currents and winds from ocean and weather model files.

The pieces, in the order a run uses them:

- :func:`files.open_forcing` reads what describes a set of CF-NetCDF files
  (which variables, which axes, which times) and joins them along time;
- :meth:`files.ForcingFiles.on_cells` reads the block around the map for the
  run's times, refuses what cannot drive it, and gives a
  :class:`series.ForcingOnCells`, which regrids each forcing time to the
  map's cell centres once and interpolates linearly in time;
- :class:`update.ForcingFields` turns currents and winds in m/s into the
  simulator's fields, and :class:`update.Updater` hands them to a running
  simulator between steps through ``reset`` with seed -1.

:mod:`example` writes the example forcing used by the README and the tests;
:mod:`perturb` draws the per-member perturbations of an ensemble.
"""
