"""What counts as a current, a wind or a wave's Stokes drift in a forcing file.

A pair of variables is recognised by its CF standard names first, then by
the variable names of the common ocean and weather products. Velocities are
returned in metres per second whatever units the file declares.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.model.largest_values import LARGEST_CURRENT_M_S, LARGEST_STOKES_DRIFT_M_S, LARGEST_WIND_M_S

if TYPE_CHECKING:  # the options check the files' names before xarray, slow to import, is needed
    import xarray as xr


@dataclass(frozen=True)
class ForcingKind:
    """One kind of forcing: its name in messages, its fields and how to find its two components."""

    name: str  # "currents", "winds" or "Stokes drift", as said in messages
    files_field: str  # the library's field that names its files (and its key in records)
    variables_field: str  # the library's field that names its two variables
    units_field: str  # the library's field that gives the units of files without them (or with wrong ones)
    standard_names: tuple[tuple[str, str], ...]  # (eastward, northward) pairs, preferred first
    variable_names: tuple[tuple[str, str], ...]
    # A larger speed cannot be physical; it is almost always a fill value the file does not declare.
    largest_speed: float


CURRENTS = ForcingKind(
    name="currents",
    files_field="currents",
    variables_field="current_variables",
    units_field="current_units",
    standard_names=(
        ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
        ("surface_eastward_sea_water_velocity", "surface_northward_sea_water_velocity"),
        # Along a curvilinear grid's axes (turned to east and north by its angle); ROMS names the second.
        ("sea_water_x_velocity", "sea_water_y_velocity"),
        ("sea_water_x_velocity_at_u_location", "sea_water_y_velocity_at_v_location"),
    ),
    variable_names=(("uo", "vo"), ("u", "v"), ("water_u", "water_v"), ("horizontalVelX", "horizontalVelY")),
    largest_speed=LARGEST_CURRENT_M_S,
)

WINDS = ForcingKind(
    name="winds",
    files_field="winds",
    variables_field="wind_variables",
    units_field="wind_units",
    standard_names=(("eastward_wind", "northward_wind"),),
    variable_names=(("u10", "v10"),),
    largest_speed=LARGEST_WIND_M_S,
)

# The surface Stokes drift of wave models: CF names, and the names of the common wave products
# (VSDX/VSDY of the Copernicus Marine wave products, ust/vst of ERA5, uuss/vuss of WAVEWATCH III output).
STOKES = ForcingKind(
    name="Stokes drift",
    files_field="stokes",
    variables_field="stokes_variables",
    units_field="stokes_units",
    standard_names=(
        ("sea_surface_wave_stokes_drift_eastward_velocity", "sea_surface_wave_stokes_drift_northward_velocity"),
    ),
    variable_names=(("VSDX", "VSDY"), ("ust", "vst"), ("uuss", "vuss")),
    largest_speed=LARGEST_STOKES_DRIFT_M_S,
)

KINDS = {kind.files_field: kind for kind in (CURRENTS, WINDS, STOKES)}

# Eastward components along a curvilinear grid's first axis rather than east: turned by the grid's angle.
ALONG_GRID_STANDARD_NAMES = frozenset({"sea_water_x_velocity", "sea_water_x_velocity_at_u_location", "x_wind"})


def names_east(standard_name: object) -> bool:
    """Whether a component's standard name says it is eastward on any grid (eastward_sea_water_velocity ...)."""
    return isinstance(standard_name, str) and "eastward" in standard_name and standard_name not in ALONG_GRID_STANDARD_NAMES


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
    "meters s-1": 1.0,
    "metres s-1": 1.0,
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
                raise ForcingError(
                    f"{kind.name} file {path} has no variable {name!r} ({kind.variables_field}); "
                    f"its variables: {held_variables(dataset)}"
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
    raise ForcingError(
        f"{kind.name} file {path} holds no eastward and northward {kind.name} (looked for {looked_for}); "
        f"its variables: {held_variables(dataset)}; name the two with {kind.variables_field}"
    )


def held_variables(dataset: xr.Dataset) -> str:
    """The file's data variables for a message, each with its standard name: "ssu (sea_water_speed), mask"."""
    shown = []
    for name, variable in dataset.data_vars.items():
        standard_name = variable.attrs.get("standard_name")
        shown.append(f"{name} ({standard_name})" if isinstance(standard_name, str) else str(name))
    return ", ".join(shown) or "none"


def declares_units(variable: xr.DataArray) -> bool:
    return variable.attrs.get("units") is not None


def to_metres_per_second(
    variable: xr.DataArray, kind: ForcingKind, path: str, units: str | None = None
) -> float:
    """Factor that turns the values of ``variable`` into metres per second (1 for one without units).

    ``units``, when the user gives them, stand for the file's own.
    """
    if units is not None:
        return units_factor(units, kind)
    declared = variable.attrs.get("units")
    if declared is None:
        return 1.0
    factor = _known_factor(declared)
    if factor is None:
        raise ForcingError(
            f"{kind.name} file {path}: variable {variable.name} has units {declared!r}, not a speed this reader knows "
            f"(m s-1, cm s-1 or knots); if they are wrong, give the right ones with {kind.units_field}"
        )
    return factor


def units_factor(units: str, kind: ForcingKind) -> float:
    """Factor to metres per second of units the user gave for ``kind``; ForcingError for units it does not know."""
    factor = _known_factor(units)
    if factor is None:
        raise ForcingError(f"{kind.units_field} {units!r}: not a speed this reader knows (m s-1, cm s-1 or knots)")
    return factor


def _known_factor(units: object) -> float | None:
    return _METRES_PER_SECOND.get(" ".join(str(units).split()).lower())
