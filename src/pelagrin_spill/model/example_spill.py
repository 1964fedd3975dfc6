"""The example spill: what ``pelagrin run`` runs when its command line says nothing about the scenario.

A modeller's first run should be a spill in the real world's terms, so a run
given no map and none of the options that say where, what and what moves it
becomes three days of a named crude released at the Deepwater Horizon site,
on the default map of square cells, driven by the example currents and winds
shipped with the package, with its oil budget.
The options such a run may still take change only its length, its random
draws and its particle count: ``steps`` or ``duration``, ``seed`` and
``particles`` (and the output options, which are not scenario options).

``cell_units`` asks for the simulator's own scenario instead: cells and
time units, sources and wind drawn from the seed, on the map of the earlier
latitude-longitude layout, as every run without physical options was before.
"""

from __future__ import annotations

from dataclasses import fields, replace
from typing import Any

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.model.physical_options import PHYSICAL_FIELDS, uses_physical_units

EXAMPLE_SITE = (28.74, -88.39)  # the well, in degrees north and east
EXAMPLE_OIL = "brent"  # a light crude, as the well's was
EXAMPLE_VOLUME_M3 = 5000.0
EXAMPLE_RATE_PER_HOUR = 15.0  # the default fuel of 1000 particles is released over 67 of the 72 hours
EXAMPLE_WATER_TEMPERATURE_C = 22.0  # the northern Gulf's surface in late April

# Options that leave a run the example spill: how long, which draws, how many particles.
KEPT_BY_THE_EXAMPLE = frozenset({"seed", "steps", "duration", "source_fuel", "cell_units"})


def tells_no_scenario(options: Any) -> bool:
    """True when the options give no map and nothing of the scenario but what the example spill keeps."""
    defaults = type(options)()
    return options.map is None and not options.cell_units and all(
        getattr(options, field.name) == getattr(defaults, field.name)
        for field in fields(options)
        if field.name not in KEPT_BY_THE_EXAMPLE
    )


def with_example_spill(options: Any) -> Any:
    """The options of the example spill, with the length, seed and fuel ``options`` give."""
    from pelagrin_spill.forcing.example import shipped_example_forcing

    currents, winds = shipped_example_forcing()
    return replace(
        options,
        currents=[str(currents)],
        winds=[str(winds)],
        spill=[list(EXAMPLE_SITE)],
        oil=EXAMPLE_OIL,
        volume=EXAMPLE_VOLUME_M3,
        rate=EXAMPLE_RATE_PER_HOUR,
        water_temperature=EXAMPLE_WATER_TEMPERATURE_C,
    )


def check_cell_units(options: Any) -> None:
    """Refuses ``cell_units`` together with an option in physical units, in one line."""
    if options.cell_units and uses_physical_units(options):
        given = next(field for dest, field in PHYSICAL_FIELDS.items() if getattr(options, dest, None) is not None)
        raise PelagrinError.about("{cell_units} runs in cells and time units and cannot be mixed with {" + given
                                  + "}")
