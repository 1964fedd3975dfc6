"""The parts of a spill model that plug into ``Spill``: the physics, the forcing, the oil and the shore.

Each is a small object of its own fields, given as ``Spill(physics=..., forcing=..., oil=..., shore=...)``;
``Spill``'s flat keywords (``diffusivity``, ``wind``, ``currents``, ``volume_m3``, ``strand_after``...) are a
shorthand for the same fields, and giving a field both ways is refused.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from dataclasses import dataclass, fields
from typing import Any, Union

from pelagrin_spill.model.quantities import Amount, Seconds

Files = Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]
"""One file, a glob such as ``"cmems_*.nc"``, or several files."""


@dataclass(frozen=True)
class Physics:
    """How the oil moves on the water: ``diffusivity`` (m^2/s, default 10) and ``windage``, the share of the
    wind speed it drifts with (default 0.03)."""

    diffusivity: float | None = None
    windage: float | None = None


@dataclass(frozen=True)
class UniformForcing:
    """A uniform ``wind`` as (speed m/s, direction it blows from in degrees) and ``current`` as (east, north) m/s."""

    wind: tuple[float, float] | None = None
    current: tuple[float, float] | None = None


@dataclass(frozen=True)
class ForcingFiles:
    """Currents, winds and the waves' Stokes drift from CF-NetCDF files; see :class:`pelagrin_spill.Spill`.

    ``every`` is how often the fields are brought up to date (default: every step).
    """

    currents: Files | None = None
    winds: Files | None = None
    stokes: Files | None = None
    every: Seconds | None = None
    current_variables: tuple[str, str] | None = None
    wind_variables: tuple[str, str] | None = None
    stokes_variables: tuple[str, str] | None = None
    current_units: str | None = None
    wind_units: str | None = None
    stokes_units: str | None = None
    outside_coverage: str | None = None
    fallback_currents: Files | None = None
    fallback_winds: Files | None = None


@dataclass(frozen=True)
class Oil:
    """A named oil, weathered and budgeted: ``name`` as ``Spill``'s ``oil`` takes it, ``file`` a record or table
    holding it, ``amount`` with its unit (``"1000m3"``, ``"500t"``), the sea's ``water_temperature_c``."""

    name: str | None = None
    amount: Amount | None = None
    file: str | os.PathLike[str] | None = None
    water_temperature_c: float | None = None


@dataclass(frozen=True)
class Shore:
    """What the coast does to the oil: ``strand_after``, the time against it before oil strands (default never),
    and ``refloat_half_life``, how soon stranded oil floats off again (``"never"``: it stays; default one hour)."""

    strand_after: Seconds | None = None
    refloat_half_life: Seconds | None = None


# Each part's fields under the Spill keywords they stand for.
SPILL_FIELD_OF = {
    Physics: {"diffusivity": "diffusivity", "windage": "windage"},
    UniformForcing: {"wind": "wind", "current": "current"},
    ForcingFiles: {"every": "forcing_every", **{name: name for name in (
        "currents", "winds", "stokes", "current_variables", "wind_variables", "stokes_variables", "current_units",
        "wind_units", "stokes_units", "outside_coverage", "fallback_currents", "fallback_winds")}},
    Oil: {"name": "oil", "amount": "amount", "file": "oil_file", "water_temperature_c": "water_temperature_c"},
    Shore: {"strand_after": "strand_after", "refloat_half_life": "refloat_half_life"},
}


def spill_fields(part: Any) -> dict[str, Any]:
    """The Spill keywords a part gives (those it leaves as None left out)."""
    names = SPILL_FIELD_OF[type(part)]
    return {names[field.name]: getattr(part, field.name) for field in fields(part)
            if getattr(part, field.name) is not None}
