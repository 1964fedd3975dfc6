"""Oil that particles carry: the oil table, weathering and the mass budget.

The oil's physics is self-contained (it imports nothing else of ``pelagrin_spill``):

- :mod:`~pelagrin_spill.oil.records`: the ADIOS Oil Database's records, shipped, found by id or name;
- :mod:`~pelagrin_spill.oil.adios_oil`: an oil from its record, with ``adios_db``;
- :mod:`~pelagrin_spill.oil.table`: named oils (the short names' records) and users' oil files;
- :mod:`~pelagrin_spill.oil.evaporation`: the records' measured evaporation equations;
- :mod:`~pelagrin_spill.oil.emulsification`: water uptake (Mackay et al. 1980)
  and the emulsion's viscosity (Mooney 1951);
- :mod:`~pelagrin_spill.oil.viscosity`: viscosity at the sea's temperature
  (ASTM D341) and as the oil evaporates (Mackay et al. 1980);
- :mod:`~pelagrin_spill.oil.spreading`: the slick's area and thickness (Fay 1971);
- :mod:`~pelagrin_spill.oil.waves` and :mod:`~pelagrin_spill.oil.dispersion`:
  natural dispersion by breaking waves (Delvigne and Sweeney 1988);
- :mod:`~pelagrin_spill.oil.budget`: per-particle oil keyed by particle id and
  the budget's compartments.
"""

from pelagrin_spill.oil.budget import Compartments, OilBudget
from pelagrin_spill.oil.table import Oil, OilFileError, OilSources, builtin_oils, oil_named, read_oil_file, references

__all__ = [
    "Compartments",
    "Oil",
    "OilBudget",
    "OilFileError",
    "OilSources",
    "builtin_oils",
    "oil_named",
    "read_oil_file",
    "references",
]
