"""What counts as a current and what counts as a wind in a forcing file.

A pair of variables is recognised by its CF standard names first, then by
the variable names of the common ocean and weather products. Velocities are
returned in metres per second whatever units the file declares.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.largest_values import LARGEST_CURRENT_M_S, LARGEST_WIND_M_S

if TYPE_CHECKING:  # the options check the files' names before xarray, slow to import, is needed
    import xarray as xr


@dataclass(frozen=True)
class ForcingKind:
    """One kind of forcing: its name in messages, its option and how to find its two components."""

    name: str  # "currents" or "winds", as said in messages
    option: str  # the command-line option that names its files
    variables_option: str  # the option that names its two variables
    standard_names: tuple[tuple[str, str], ...]  # (eastward, northward) pairs, preferred first
    variable_names: tuple[tuple[str, str], ...]
    # A larger speed cannot be physical; it is almost always a fill value the file does not declare.
    largest_speed: float


CURRENTS = ForcingKind(
    name="currents",
    option="--currents",
    variables_option="--current-variables",
    standard_names=(
        ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
        ("surface_eastward_sea_water_velocity", "surface_northward_sea_water_velocity"),
    ),
    variable_names=(("uo", "vo"), ("u", "v"), ("water_u", "water_v")),
    largest_speed=LARGEST_CURRENT_M_S,
)

WINDS = ForcingKind(
    name="winds",
    option="--winds",
    variables_option="--wind-variables",
    standard_names=(("eastward_wind", "northward_wind"),),
    variable_names=(("u10", "v10"),),
    largest_speed=LARGEST_WIND_M_S,
)

# Factors to metres per second of the unit spellings found in CF files; a
# variable without units is taken to be in metres per second.
_METRES_PER_SECOND = {
    "m s-1": 1.0,
    "m s**-1": 1.0,
    "m/s": 1.0,
    "m.s-1": 1.0,
    "m s^-1": 1.0,
    "meter second-1": 1.0,
    "meters second-1": 1.0,
    "metre second-1": 1.0,
    "metres second-1": 1.0,
    "meter/second": 1.0,
    "meters/second": 1.0,
    "metres/second": 1.0,
    "cm s-1": 0.01,
    "cm/s": 0.01,
    "cm.s-1": 0.01,
    "centimeter second-1": 0.01,
    "centimeters/second": 0.01,
    "knots": 1852.0 / 3600.0,
    "knot": 1852.0 / 3600.0,
    "kt": 1852.0 / 3600.0,
}


def find_components(
    dataset: xr.Dataset, kind: ForcingKind, path: str, names: Sequence[str] | None = None
) -> tuple[str, str]:
    """Names of the eastward and northward variables of ``kind`` in ``dataset``; ``names`` as the user gave them."""
    if names is not None:
        for name in names:
            if name not in dataset.data_vars:
                held = ", ".join(map(str, dataset.data_vars)) or "none"
                raise ForcingError(
                    f"{kind.name} file {path} has no variable {name!r} ({kind.variables_option}); "
                    f"its variables: {held}"
                )
        return names[0], names[1]
    by_standard_name: dict[str, str] = {}
    for held_name, variable in dataset.data_vars.items():
        standard_name = variable.attrs.get("standard_name")
        if isinstance(standard_name, str):
            by_standard_name.setdefault(standard_name, str(held_name))
    for east, north in kind.standard_names:
        if east in by_standard_name and north in by_standard_name:
            return by_standard_name[east], by_standard_name[north]
    for east, north in kind.variable_names:
        if east in dataset.data_vars and north in dataset.data_vars:
            return east, north
    looked_for = ", ".join(f"{e}/{n}" for e, n in kind.standard_names + kind.variable_names)
    raise ForcingError(f"{kind.name} file {path} holds no eastward and northward {kind.name} (looked for {looked_for})")


def declares_units(variable: xr.DataArray) -> bool:
    return variable.attrs.get("units") is not None


def to_metres_per_second(variable: xr.DataArray, kind: ForcingKind, path: str) -> float:
    """Factor that turns the values of ``variable`` into metres per second (1 for one without units)."""
    units = variable.attrs.get("units")
    if units is None:
        return 1.0
    factor = _METRES_PER_SECOND.get(" ".join(str(units).split()).lower())
    if factor is None:
        raise ForcingError(
            f"{kind.name} file {path}: variable {variable.name} has units {units!r}, not a speed this reader knows "
            "(m s-1, cm s-1 or knots)"
        )
    return factor
