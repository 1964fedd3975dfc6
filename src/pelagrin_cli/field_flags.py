"""The library's fields and the command's options that set them: one table, and messages in the options' names.

The library's messages name its own fields (``at``, ``volume_m3``); the command takes the same values as
options (``--spill``, ``--volume``), so it names those instead when it reports a library message.
"""

from __future__ import annotations

import re

from pelagrin_spill.errors import PelagrinError

# Library field -> the option that sets it here.
FLAG_OF_FIELD = {
    # Where, when and how much.
    "map": "--map",
    "at": "--spill",
    "releases": "--spill",
    "cells": "--source",
    "particles": "--fuel",
    "number_of_sources": "--number-of-sources",
    "cap": "--cap",
    "seed": "--seed",
    "steps": "--steps",
    "start": "--start",
    "duration": "--duration",
    "time_step": "--time-step",
    "rate": "--rate",
    "release_duration": "--release-duration",
    # Physics and uniform forcing.
    "diffusivity": "--diffusivity",
    "windage": "--windage",
    "wind": "--wind-speed",
    "wind_speed": "--wind-speed",
    "wind_from": "--wind-from",
    "current": "--current",
    # The simulator's own units.
    "dt": "--dt",
    "kw": "--kw",
    "kc": "--kc",
    "gamma": "--gamma",
    "flow": "--flow",
    "wind_cells": "--wind",
    "triangular": "--triangular",
    "cell_units": "--cell-units",
    # Oil.
    "oil_volume": "--oil-volume",
    "particle_volume": "--particle-volume",
    "max_thickness": "--max-thickness",
    "oil": "--oil",
    "oil_file": "--oil-file",
    "amount": "--volume",
    "volume_m3": "--volume",
    "mass_kg": "--mass",
    "water_temperature_c": "--water-temperature",
    "strand_after": "--strand-after",
    "refloat_half_life": "--refloat-half-life",
    # Forcing files.
    "currents": "--currents",
    "winds": "--winds",
    "stokes": "--stokes",
    "stokes_from_wind": "--stokes-from-wind",
    "forcing_every": "--forcing-every",
    "current_variables": "--current-variables",
    "wind_variables": "--wind-variables",
    "stokes_variables": "--stokes-variables",
    "current_units": "--current-units",
    "wind_units": "--wind-units",
    "stokes_units": "--stokes-units",
    "outside_coverage": "--outside-coverage",
    "fallback_currents": "--fallback-currents",
    "fallback_winds": "--fallback-winds",
    "perturb_wind": "--perturb-wind",
    "perturb_currents": "--perturb-currents",
    # Oil seen or reported.
    "outline": "--outline",
    "outline_crs": "--outline-crs",
    "outline_thickness": "--outline-thickness",
    "outline_bonn_code": "--outline-bonn-code",
    "outline_bound": "--outline-bound",
    "outline_age": "--outline-age",
    "schedule": "--schedule",
    # Maps.
    "bbox": "--bbox",
    "cell_size": "--cell-size",
    "size": "--size",
    "crs": "--crs",
    # Runs, ensembles and their outputs.
    "runs": "--runs",
    "workers": "--workers",
    "scheduler": "--scheduler",
    "window": "--window",
    "gif": "--gif",
    "save_every": "--save-every",
    "allow_large_output": "--allow-large-output",
}

# Plain messages (not written with marked fields) still name fields whose names cannot be common words.
_NAMED = re.compile(r"\b(" + "|".join(field for field in FLAG_OF_FIELD if "_" in field) + r")\b")


def flag_of(field: str) -> str:
    """The option that sets ``field``; the field's own name for one the command does not take."""
    return FLAG_OF_FIELD.get(field, field)


def in_flags(error: PelagrinError | str) -> str:
    """A library message with its fields named as this command's options."""
    if isinstance(error, PelagrinError) and error.template is not None:
        return error.worded(flag_of)
    return _NAMED.sub(lambda found: FLAG_OF_FIELD[found.group(1)], str(error))
