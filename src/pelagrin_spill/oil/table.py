"""Named oils: the ADIOS Oil Database's records, short names for twelve of them, and users' oil files.

The package ships the records of the ADIOS Oil Database
(:mod:`~pelagrin_spill.oil.records`); an oil is named by its ADIOS id, its
record's name or one of twelve short names (``data/aliases.csv``: gasoline,
diesel, ... bunker-c, each a record chosen by product type and API). A user's
hand-made oils come in a CSV file with a header row and one oil per row:

==================  ===========================================================
column              meaning
==================  ===========================================================
key                 short name used to pick the oil (letters, digits, ``-``)
name                the oil's full name
category            light product, light crude, heavy crude, ... (free text)
density_kg_m3       density at 15 degrees C, kg/m^3
viscosity_mpa_s     dynamic viscosity at 15 degrees C, mPa s (= cP)
evaporation_law     ``ln`` or ``sqrt``: the form of the evaporation equation
evaporation_a       a in %Ev = (a + b T) f(t), percent
evaporation_b       b in %Ev = (a + b T) f(t), percent per degree C
max_water_fraction  largest water fraction of the emulsion, 0 to below 1
``*_source``        where each value comes from (free text; may be empty in a
                    user's file)
==================  ===========================================================

One more column may follow (the shipped table has it; a user's file may leave
it out):

==============================  ===============================================
viscosity_evaporation_constant  C4 in mu = mu0 exp(C4 F), F the share of the
                                oil evaporated (Mackay et al. 1980); 0, the
                                value when the column is left out, keeps the
                                fresh oil's viscosity as it evaporates
viscosity_evaporation_source    where C4 comes from
==============================  ===============================================

:func:`references` returns the full citations of the sources the package's
oils name (the first word of each source).
"""

from __future__ import annotations

import csv
import math
import re
from dataclasses import dataclass, replace
from functools import cache
from importlib import resources
from pathlib import Path
from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from pelagrin_spill.oil.pseudo_components import PseudoComponents
from pelagrin_spill.oil.viscosity import astm_d341_viscosity

# ``ln_c`` is the third form of Environment Canada's measured equations, a + b ln(t + c), which has no temperature;
# ``components``: no equation, the oil's pseudo-components evaporate (pelagrin_spill.oil.pseudo_components).
EvaporationLaw = Literal["ln", "sqrt", "ln_c", "components"]

# A column, its unit and meaning (said in every message about it), and the
# range of values a real oil takes; the ranges catch unit mistakes (g/mL for
# kg/m^3, Pa s for mPa s, percent for a fraction) rather than rare oils.
_NUMBERS: dict[str, tuple[str, float, float]] = {
    "density_kg_m3": ("density at 15 C in kg/m^3", 600.0, 1100.0),
    "viscosity_mpa_s": ("dynamic viscosity at 15 C in mPa s", 0.1, 1.0e7),
    "evaporation_a": ("a of %Ev = (a + b T) f(t), in percent", -100.0, 100.0),
    "evaporation_b": ("b of %Ev = (a + b T) f(t), in percent per degree C", -10.0, 10.0),
    "max_water_fraction": ("largest water fraction of the emulsion, from 0 to below 1", 0.0, 0.99),
}
# Mackay et al. (1980) give C4 from 1 (light products) to 10 (heavy oils); twice that still allows a measured fit.
_OPTIONAL_NUMBERS: dict[str, tuple[str, float, float]] = {
    "viscosity_evaporation_constant": ("C4 of mu = mu0 exp(C4 x share evaporated), no unit", 0.0, 20.0),
}
COLUMNS = (
    "key",
    "name",
    "category",
    "density_kg_m3",
    "density_source",
    "viscosity_mpa_s",
    "viscosity_source",
    "evaporation_law",
    "evaporation_a",
    "evaporation_b",
    "evaporation_source",
    "max_water_fraction",
    "water_source",
)
OPTIONAL_COLUMNS = ("viscosity_evaporation_constant", "viscosity_evaporation_source")
_KEY = re.compile(r"[a-z0-9][a-z0-9-]*")


@dataclass(frozen=True)
class OilSources:
    """Where each of an oil's values comes from (free text; empty where a user's file gives none)."""

    density: str
    viscosity: str
    evaporation: str
    water: str
    viscosity_evaporation: str = ""


@dataclass(frozen=True)
class Oil:
    """One oil's properties, in SI-friendly units, with the source of each value.

    Attributes
    ----------
    key, name, category : str
        Short name, full name and class of the oil.
    density_kg_m3 : float
        Density at 15 degrees C, kg/m^3.
    viscosity_mpa_s : float
        Dynamic viscosity at 15 degrees C, mPa s.
    evaporation_law : {"ln", "sqrt", "ln_c", "components"}
        Form of Fingas's equation: percent evaporated ``(a + b T) ln t``,
        ``(a + b T) sqrt t`` or ``a + b ln(t + c)``, t in minutes and T in
        degrees C; ``components`` for an oil with no equation, whose
        pseudo-components evaporate by their vapour pressure.
    evaporation_a, evaporation_b : float
        The equation's a (percent) and b (percent per degree C).
    max_water_fraction : float
        Largest water fraction the oil's emulsion reaches, 0 for oils that
        take up no water.
    sources : OilSources
        Where each value comes from.
    viscosity_evaporation_constant : float
        C4 of Mackay et al. (1980): the oil's viscosity is ``exp(C4 F)`` times
        the fresh oil's once a share F of it has evaporated; 0 keeps it fresh.
    viscosity_points : tuple of (temperature C, kinematic viscosity cSt)
        The fresh oil's measured viscosities, from which the viscosity at the
        sea's temperature follows (ASTM D341); empty keeps ``viscosity_mpa_s``
        at every temperature, as an oil file's oils do.
    emulsion_onset : float
        Share of the oil evaporated (0 to 1) before it takes up water; 0 for
        an oil that emulsifies fresh, 1 or more for one that never does.
    evaporation_c : float
        c of the ``ln_c`` law, minutes.
    adios_id : str
        The ADIOS Oil Database record the oil comes from, empty for an oil file's.
    components : PseudoComponents or None
        The record's pseudo-components (``adios_db``'s), for an ADIOS oil; None for an oil file's.
    """

    key: str
    name: str
    category: str
    density_kg_m3: float
    viscosity_mpa_s: float
    evaporation_law: EvaporationLaw
    evaporation_a: float
    evaporation_b: float
    max_water_fraction: float
    sources: OilSources
    viscosity_evaporation_constant: float = 0.0
    viscosity_points: tuple[tuple[float, float], ...] = ()
    emulsion_onset: float = 0.0
    evaporation_c: float = 0.0
    adios_id: str = ""
    components: PseudoComponents | None = None

    def viscosity_at(self, temperature_c: ArrayLike) -> NDArray[np.float64]:
        """Dynamic viscosity (mPa s) of the fresh oil in water at ``temperature_c`` (degrees C; one or many)."""
        if not self.viscosity_points:
            return np.full(np.shape(temperature_c), self.viscosity_mpa_s)
        temperatures, viscosities = zip(*self.viscosity_points)
        kinematic = astm_d341_viscosity(temperatures, viscosities, temperature_c)
        return np.asarray(kinematic * self.density_kg_m3 / 1000.0, dtype=np.float64)

    def evaporating_components(self) -> Oil:
        """This oil evaporating as its pseudo-components by their vapour pressure, not by an equation.

        Raises ValueError for an oil without pseudo-components (an oil file's).
        """
        if self.components is None:
            raise ValueError(f"oil {self.key!r} has no pseudo-components: only an ADIOS record's oil has them")
        return replace(self, evaporation_law="components",
                       sources=replace(self.sources, evaporation=f"adios: {self.adios_id}, pseudo-components by "
                                       "their vapour pressure (adios_db's make_gnome_oil)"))


class OilFileError(ValueError):
    """An oil file with mistakes; ``problems`` holds one line per mistake."""

    def __init__(self, path: str, problems: list[str]) -> None:
        self.problems = problems
        super().__init__(f"{path}: {len(problems)} problem(s) in the oil file:\n" + "\n".join(problems))


def _row_problems(line: int, row: dict[str, str]) -> tuple[list[str], dict[str, float]]:
    """Mistakes in one row (each a full sentence with the line and the unit) and its numbers."""
    label = f"line {line}" + (f" (oil {row['key']!r})" if row.get("key") else "")
    problems: list[str] = []
    if not _KEY.fullmatch(row.get("key") or ""):
        problems.append(f"{label}: key {row.get('key')!r} must be lower-case letters, digits and '-'")
    if not (row.get("name") or "").strip():
        problems.append(f"{label}: name is empty")
    if row.get("evaporation_law") not in ("ln", "sqrt"):
        problems.append(
            f"{label}: evaporation_law {row.get('evaporation_law')!r} must be 'ln' ((a + b T) ln t) "
            "or 'sqrt' ((a + b T) sqrt t), t in minutes"
        )
    numbers: dict[str, float] = {}
    optional = {column: _OPTIONAL_NUMBERS[column] for column in _OPTIONAL_NUMBERS if column in row}
    for column, (meaning, low, high) in {**_NUMBERS, **optional}.items():
        text = (row.get(column) or "").strip()
        try:
            value = float(text)
        except ValueError:
            problems.append(f"{label}: {column} {text!r} is not a number ({meaning})")
            continue
        if not (math.isfinite(value) and low <= value <= high):
            problems.append(f"{label}: {column} {text} is outside {low:g} to {high:g} ({meaning})")
        numbers[column] = value
    return problems, numbers


def parse_oil_table(text: str, path: str = "<oil table>") -> dict[str, Oil]:
    """The oils in ``text`` (the CSV format above), by key.

    Raises
    ------
    OilFileError
        With one line per mistake: missing or unknown columns, values that are
        not numbers or are outside what a real oil takes (with the unit
        expected), an unknown evaporation law, repeated keys, no oil at all.
    """
    reader = csv.DictReader(text.splitlines())
    header = reader.fieldnames or []
    missing = [column for column in COLUMNS if column not in header]
    known = COLUMNS + OPTIONAL_COLUMNS
    unknown = [column for column in header if column not in known]
    problems = [f"missing column {column}" + _unit(column) for column in missing]
    problems += [f"unknown column {column!r}; the columns are {', '.join(known)}" for column in unknown]
    if problems:
        raise OilFileError(path, problems)
    oils: dict[str, Oil] = {}
    for line, row in enumerate(reader, start=2):
        if None in row or any(value is None for value in row.values()):
            problems.append(f"line {line}: {len(header)} values expected, as in the header")
            continue
        row_problems, numbers = _row_problems(line, row)
        if row["key"] in oils:
            row_problems.append(f"line {line}: key {row['key']!r} is repeated")
        problems += row_problems
        if row_problems:
            continue
        oils[row["key"]] = Oil(
            key=row["key"],
            name=row["name"].strip(),
            category=row["category"].strip(),
            density_kg_m3=numbers["density_kg_m3"],
            viscosity_mpa_s=numbers["viscosity_mpa_s"],
            evaporation_law="ln" if row["evaporation_law"] == "ln" else "sqrt",
            evaporation_a=numbers["evaporation_a"],
            evaporation_b=numbers["evaporation_b"],
            max_water_fraction=numbers["max_water_fraction"],
            sources=OilSources(
                density=row["density_source"].strip(),
                viscosity=row["viscosity_source"].strip(),
                evaporation=row["evaporation_source"].strip(),
                water=row["water_source"].strip(),
                viscosity_evaporation=(row.get("viscosity_evaporation_source") or "").strip(),
            ),
            viscosity_evaporation_constant=numbers.get("viscosity_evaporation_constant", 0.0),
        )
    if not oils and not problems:
        problems.append("no oil: the file has a header but no row")
    if problems:
        raise OilFileError(path, problems)
    return oils


def _unit(column: str) -> str:
    return f" ({_NUMBERS[column][0]})" if column in _NUMBERS else ""


def read_oil_file(path: str | Path) -> dict[str, Oil]:
    """A user's oils from a CSV file in the table's format, by key; see :func:`parse_oil_table`."""
    return parse_oil_table(Path(path).read_text(encoding="utf-8"), str(path))


def _data_text(name: str) -> str:
    return (resources.files("pelagrin_spill.oil") / "data" / name).read_text(encoding="utf-8")


@cache
def _aliases() -> dict[str, tuple[str, str]]:
    # short name -> (ADIOS id, why that record)
    return {row["key"]: (row["adios_id"], row["why"]) for row in csv.DictReader(_data_text("aliases.csv").splitlines())}


@cache
def _record_oil(oil_id: str, key: str) -> Oil:
    from pelagrin_spill.oil.adios_oil import oil_from_record
    from pelagrin_spill.oil.records import record

    return oil_from_record(record(oil_id), key)


def short_names() -> dict[str, str]:
    """The short names, each with the ADIOS id of its record."""
    return {key: oil_id for key, (oil_id, _) in _aliases().items()}


def builtin_oils() -> dict[str, Oil]:
    """The short names' oils, by short name: each an ADIOS record (``data/aliases.csv`` says which and why)."""
    return {key: _record_oil(oil_id, key) for key, (oil_id, _) in _aliases().items()}


def oil_named(name: str) -> Oil:
    """The oil a short name, an ADIOS id (``EC02713``) or a record's name (exact, or a unique part of it) names.

    A KeyError says, in one line, which records come closest and lists the short names.
    """
    from pelagrin_spill.oil.records import find_record

    aliases = _aliases()
    if name in aliases:
        return _record_oil(aliases[name][0], name)
    try:
        oil_id = find_record(name)
    except KeyError as error:
        raise KeyError(f"no oil {name!r}: {error.args[0]}; the short names are {', '.join(aliases)}") from None
    return _record_oil(oil_id, oil_id)


@cache
def _references() -> dict[str, str]:
    rows = csv.DictReader(_data_text("references.csv").splitlines())
    return {row["key"]: row["citation"] for row in rows}


def references() -> dict[str, str]:
    """Full citations of the sources the shipped table names, by key."""
    return dict(_references())
