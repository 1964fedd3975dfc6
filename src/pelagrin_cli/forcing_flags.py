"""The command's forcing options (``--currents``, ``--winds``, their variables and units, ``--forcing-every``)
and perturbations.
"""

from __future__ import annotations

import argparse
import math

from pelagrin_spill.model.units import parse_duration


def _duration(text: str) -> float:
    try:
        return parse_duration(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _sigma(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not (math.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"{text!r} is not a speed >= 0 in m/s")
    return value


def add_forcing_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group(
        "forcing from ocean and weather model files (CF-NetCDF; physical units, georeferenced map)",
        "Currents are found by standard name (eastward/northward_sea_water_velocity) or as uo/vo, u/v, "
        "water_u/water_v; winds as eastward/northward_wind or u10/v10; the level nearest the surface is "
        "used; missing values (land) are still water. Regular, curvilinear (ROMS, NEMO: 2-D latitude and "
        "longitude, staggered, turned by the grid's angle) and unstructured grids (UGRID, FVCOM) are read. "
        "Several files are joined along time. The run starts "
        "at the forcing's first time and lasts to its last unless --start, --duration or --steps say otherwise.",
    )
    group.add_argument(
        "--currents", nargs="+", metavar="FILE", help="current files, or a quoted glob such as 'cmems_*.nc'"
    )
    group.add_argument("--winds", nargs="+", metavar="FILE", help="wind files, or a quoted glob")
    group.add_argument(
        "--current-variables",
        nargs=2,
        metavar=("EAST", "NORTH"),
        help="the current files' eastward and northward variables, when they are not found by the names above",
    )
    group.add_argument(
        "--wind-variables",
        nargs=2,
        metavar=("EAST", "NORTH"),
        help="the wind files' eastward and northward variables, when they are not found by the names above",
    )
    for flag, what in (("--current-units", "current"), ("--wind-units", "wind")):
        group.add_argument(
            flag,
            metavar="UNITS",
            help=f"the units of the {what} files' velocities (m s-1, cm s-1, knots), for files that declare none "
            "or wrong ones",
        )
    group.add_argument(
        "--stokes",
        nargs="+",
        metavar="FILE",
        help="wave model files with the surface Stokes drift (sea_surface_wave_stokes_drift_eastward/northward_"
        "velocity, VSDX/VSDY, ust/vst or uuss/vuss), added to the drift as it is",
    )
    group.add_argument(
        "--stokes-variables",
        nargs=2,
        metavar=("EAST", "NORTH"),
        help="the wave files' eastward and northward Stokes drift, when not found by the names above",
    )
    group.add_argument("--stokes-units", metavar="UNITS", help="the units of the wave files' Stokes drift")
    group.add_argument(
        "--stokes-from-wind",
        action="store_true",
        default=None,
        help="without wave files: add the Stokes drift of a fully developed sea under the wind (Pierson-Moskowitz "
        "spectrum, 1.6%% of the wind, along it); lower --windage by about as much (off by default)",
    )
    group.add_argument(
        "--outside-coverage",
        choices=("refuse", "still", "fallback"),
        help="what the map's cells beyond the files' grid get: refuse to run (the default), still water, or the "
        "fallback files' values (the default when --fallback-currents or --fallback-winds is given); the "
        "summary says how much of the particles' time was spent there",
    )
    group.add_argument("--fallback-currents", nargs="+", metavar="FILE", help="currents for beyond the --currents files")
    group.add_argument("--fallback-winds", nargs="+", metavar="FILE", help="winds for beyond the --winds files")
    group.add_argument(
        "--forcing-every",
        type=_duration,
        metavar="DURATION",
        help="how often the fields are brought up to date, rounded to whole time steps, e.g. 1h "
        "(default: every step, interpolated linearly in time)",
    )


def add_perturbation_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group(
        "ensemble under uncertain forcing (physical units)",
        "Each member adds to the wind and to the currents a constant vector drawn from its own seed, "
        "normal with SIGMA m/s per component, to the files' fields or to the uniform ones.",
    )
    group.add_argument("--perturb-wind", type=_sigma, metavar="SIGMA", help="spread of the wind, m/s")
    group.add_argument("--perturb-currents", type=_sigma, metavar="SIGMA", help="spread of the currents, m/s")
