"""The oil a physical run spills: a named oil, how much of it, and the water it floats on.

A run either moves particles that carry no particular oil (``oil_volume``
and ``particle_volume`` only set the cap) or spills a named oil
(``oil`` or ``oil_file``) in an amount given as ``volume_m3``
or ``mass_kg``. The amount then also sets the cap, through the same thickness
rule as ``oil_volume`` (:mod:`pelagrin_spill.oil.cell_cap`), so a run of a named
oil and a run of the same volume without one move their particles alike;
only the named oil is weathered and budgeted.
"""

from __future__ import annotations

import json
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.largest_values import LARGEST_SPILL_KG, LARGEST_SPILL_M3, beyond_largest_spill
from pelagrin_spill.oil import Oil, OilFileError, oil_named, read_oil_file
from pelagrin_spill.oil.adios_oil import RecordError, oil_from_record
from pelagrin_spill.model.units import MASS_UNITS, VOLUME_UNITS

# Sea surface temperature when none is given: a temperate sea, and the temperature
# at which the oil table's densities and viscosities are measured.
DEFAULT_WATER_TEMPERATURE_C = 15.0
# Sea water freezes near -2 C; the warmest seas stay below 35 C.
WATER_TEMPERATURES_C = (-2.0, 35.0)

# The command's amounts: a bare number is cubic metres, or tonnes.
_VOLUME_UNITS = {"": 1.0, **VOLUME_UNITS}
_MASS_UNITS = {"": 1000.0, **MASS_UNITS}
_AMOUNT = re.compile(r"\s*((?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?)\s*([a-z^0-9]*)\s*", re.IGNORECASE)

# Option (ScenarioOptions field) -> the spill's field it is.
OIL_FIELDS = {
    "oil": "oil",
    "oil_file": "oil_file",
    "volume": "volume_m3",
    "mass": "mass_kg",
    "water_temperature": "water_temperature_c",
}


def _amount(text: str, units: dict[str, float], example: str, largest: float, largest_shown: str) -> float:
    match = _AMOUNT.fullmatch(text)
    factor = None if match is None else units.get(match.group(2).lower())
    if match is None or factor is None:
        raise ValueError(f"{text!r} is not an amount such as {example}")
    value = float(match.group(1)) * factor
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"{text!r} is not an amount above 0")
    if value > largest:
        raise ValueError(beyond_largest_spill(text, largest_shown))
    return value


def parse_volume(text: str) -> float:
    """Cubic metres in ``500``, ``500m3``, ``2000bbl`` or ``800l`` (a bare number is in m^3)."""
    return _amount(text, _VOLUME_UNITS, "500m3, 2000bbl or 800l", LARGEST_SPILL_M3, f"{LARGEST_SPILL_M3:.3g} m^3")


def parse_mass(text: str) -> float:
    """Kilograms in ``10``, ``10t`` or ``500kg`` (a bare number is in tonnes)."""
    return _amount(text, _MASS_UNITS, "10t or 500kg", LARGEST_SPILL_KG, f"{LARGEST_SPILL_KG / 1000:.3g} t")


@dataclass(frozen=True)
class OilRelease:
    """A named oil, the volume spilled (m^3, at the oil's density) and the sea temperature (degrees C)."""

    oil: Oil
    volume_m3: float
    water_temperature_c: float = DEFAULT_WATER_TEMPERATURE_C

    @property
    def mass_kg(self) -> float:
        """Mass of the oil spilled, kg."""
        return self.volume_m3 * self.oil.density_kg_m3

    def describe(self) -> dict[str, Any]:
        """JSON-ready record, with units in the names."""
        return {
            "oil": self.oil.key,
            "oil_name": self.oil.name,
            "oil_adios_id": self.oil.adios_id,
            "oil_spilled_m3": self.volume_m3,
            "oil_spilled_kg": self.mass_kg,
            "water_temperature_c": self.water_temperature_c,
        }


def oil_options_given(args: Any) -> list[str]:
    """The oil options on ``args``, as the spill's fields."""
    return [field for dest, field in OIL_FIELDS.items() if getattr(args, dest, None) is not None]


def oil_release(args: Any) -> OilRelease | None:
    """The oil the options spill, checked; None when no oil option is given."""
    given = oil_options_given(args)
    if not given:
        return None
    oil_key, oil_file = getattr(args, "oil", None), getattr(args, "oil_file", None)
    volume, mass = getattr(args, "volume", None), getattr(args, "mass", None)
    if oil_key is None and oil_file is None:
        raise PelagrinError.about("{" + given[0] + "} needs the oil: give {oil} NAME or {oil_file} PATH")
    for dest in ("oil_volume", "particle_volume"):
        if getattr(args, dest, None) is not None:
            raise PelagrinError.about(
                "{" + dest + "} is for particles that carry no named oil: give the oil's amount with {volume_m3} "
                "or {mass_kg}"
            )
    oil = chosen_oil(oil_key, oil_file)
    if volume is not None and mass is not None:
        raise PelagrinError.about("{volume_m3} and {mass_kg} both give the amount of oil spilled: give one")
    if volume is None and mass is None:
        raise PelagrinError.about("{" + given[0] + "} needs the amount of oil spilled: give {volume_m3} or "
                                  "{mass_kg}")
    temperature = getattr(args, "water_temperature", None)
    low, high = WATER_TEMPERATURES_C
    if temperature is not None and not (math.isfinite(temperature) and low <= temperature <= high):
        raise PelagrinError.about(
            "{water_temperature_c} {temperature!r} is not a sea temperature from {low:g} to {high:g} C",
            temperature=temperature, low=low, high=high,
        )
    if volume is None:
        assert mass is not None  # one of the two, as checked above
        volume = mass / oil.density_kg_m3
    return OilRelease(
        oil=oil,
        volume_m3=float(volume),
        water_temperature_c=DEFAULT_WATER_TEMPERATURE_C if temperature is None else temperature,
    )


def chosen_oil(key: str | None, path: str | None) -> Oil:
    """The oil ``key`` names (a short name, an ADIOS id or a record's name), or the user's file's at ``path``.

    A ``.json`` file is an ADIOS Oil Database record; any other is a CSV of
    hand-made oils, of which ``key`` picks one (none needed when it holds one).
    """
    if path is None:
        assert key is not None
        try:
            return oil_named(key)
        except RecordError as error:
            raise PelagrinError.about("{oil} {key}: {error}", key=key, error=error) from None
        except KeyError as error:
            raise PelagrinError.about("{oil} {key}: {error}", key=key, error=error.args[0]) from None
    if str(path).lower().endswith(".json"):
        return _record_file(path)
    try:
        oils = read_oil_file(path)
    except OilFileError as error:
        raise PelagrinError(str(error), USAGE) from None
    except UnicodeDecodeError:
        raise PelagrinError.about(
            "{oil_file} {path}: not a text file in UTF-8; save it as a UTF-8 CSV file", path=path
        ) from None
    except OSError as error:
        raise PelagrinError.about("{oil_file} {path}: {error}", path=path, error=error.strerror or error) from None
    if key is None:
        if len(oils) > 1:
            raise PelagrinError.about("{path} holds {count} oils ({names}): choose one with {oil} NAME", path=path,
                                      count=len(oils), names=", ".join(oils))
        return next(iter(oils.values()))
    if key not in oils:
        raise PelagrinError.about("{oil} {key}: no oil {quoted} in {path}; its oils are {names}", key=key,
                                  quoted=repr(key), path=path, names=", ".join(oils))
    return oils[key]


def _record_file(path: str) -> Oil:
    """The oil of an ADIOS Oil Database record a user downloaded (its JSON)."""
    try:
        data = json.loads(Path(path).read_text(encoding="utf-8"))
    except OSError as error:
        raise PelagrinError.about("{oil_file} {path}: {error}", path=path, error=error.strerror or error) from None
    except ValueError as error:
        raise PelagrinError.about("{oil_file} {path}: not a JSON record: {error}", path=path, error=error) from None
    if not isinstance(data, dict) or not data.get("sub_samples"):
        raise PelagrinError.about("{oil_file} {path}: not an ADIOS Oil Database record (no sub_samples)", path=path)
    try:
        return oil_from_record(data)
    except RecordError as error:
        raise PelagrinError.about("{oil_file} {path}: {error}", path=path, error=error) from None
