"""The forcing that the options of a run or an ensemble describe.

``currents`` and ``winds`` take CF-NetCDF files (or quoted globs) and
switch the run to physical units, like the other physical options. Without
``start`` the run starts at the forcing's first time; without ``steps``
or ``duration`` it runs to the forcing's last time (whole steps only).
A uniform ``current`` or wind still serves where no files give that part.
"""

from __future__ import annotations

import datetime as dt
import math
from dataclasses import dataclass, replace
from typing import TYPE_CHECKING, Any

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.forcing import times as timing
from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.model.physical import PhysicalSetup

if TYPE_CHECKING:  # the readers import xarray, which commands without forcing need not pay for
    from pelagrin_spill.forcing.files import ForcingFiles
    from pelagrin_spill.forcing.setup import ForcingSetup


@dataclass(frozen=True)
class ForcingFileSets:
    """The opened (described, not yet read) files of each kind; either may be None."""

    currents: ForcingFiles | None
    winds: ForcingFiles | None
    # Files of each kind for the cells beyond the coverage of the above (outside_coverage = "fallback").
    fallback_currents: ForcingFiles | None = None
    fallback_winds: ForcingFiles | None = None
    stokes: ForcingFiles | None = None  # the waves' Stokes drift, added to the drift as it is

    def given(self) -> list[ForcingFiles]:
        return [files for files in (self.currents, self.winds, self.stokes) if files is not None]

    def first(self) -> float:
        return max(files.span[0] for files in self.given())

    def last(self) -> float:
        return min(files.span[1] for files in self.given())


def open_files(args: Any) -> ForcingFileSets | None:
    """The files named by ``currents``, ``winds`` and ``stokes``, or None when none is given."""
    from pelagrin_spill.forcing.kinds import CURRENTS, STOKES, WINDS
    from pelagrin_spill.forcing.paths import existing_files

    if getattr(args, "stokes_from_wind", None) and getattr(args, "stokes", None) is not None:
        raise PelagrinError.about(
            "{stokes_from_wind} estimates the Stokes drift where no wave files give it: give it or {stokes}"
        )
    kinds = (
        (CURRENTS, args.currents, args.current_variables, getattr(args, "current_units", None)),
        (WINDS, args.winds, args.wind_variables, getattr(args, "wind_units", None)),
        (STOKES, getattr(args, "stokes", None), getattr(args, "stokes_variables", None), getattr(args, "stokes_units", None)),
    )
    for kind, files, names, units in kinds:
        if names is not None and files is None:
            raise PelagrinError.about("{" + kind.variables_field + "} names variables in the {" + kind.files_field
                                      + "} files: give those too")
        if units is not None and files is None:
            raise PelagrinError.about("{" + kind.units_field + "} gives the units of {name} files: give those too",
                                      name=kind.name)
        if files is not None:
            existing_files(files, kind)  # a mistyped name is refused before the readers' slow imports
    if all(files is None for _, files, _, _ in kinds):
        return None
    from pelagrin_spill.forcing.files import open_forcing

    currents, winds, stokes = (
        None if files is None else open_forcing(files, kind, names, units) for kind, files, names, units in kinds
    )
    fallbacks = []
    for kind, given, main_files in (
        (CURRENTS, getattr(args, "fallback_currents", None), args.currents),
        (WINDS, getattr(args, "fallback_winds", None), args.winds),
    ):
        if given is not None and main_files is None:
            raise PelagrinError.about("{fallback_" + kind.files_field + "} stand in beyond the {" + kind.files_field
                                      + "} files: give those too")
        fallbacks.append(None if given is None else open_forcing(given, kind))
    return ForcingFileSets(currents, winds, fallbacks[0], fallbacks[1], stokes)


def with_forcing_start(
    args: Any, physical: PhysicalSetup, files: ForcingFileSets | None
) -> PhysicalSetup:
    """``physical`` starting at the forcing's first time when no start is given."""
    if files is None or args.start is not None:
        return physical
    start = dt.datetime(1970, 1, 1) + dt.timedelta(seconds=files.first())
    return replace(physical, clock=replace(physical.clock, start=start))


def steps_to_forcing_end(physical: PhysicalSetup, files: ForcingFileSets) -> int:
    """Whole steps from the run's start to the end of the forcing (the default length of a forced run)."""
    start = physical.clock.start_s
    steps = math.floor((files.last() - start) / physical.clock.time_step_s + 1e-9)
    if steps < 1:
        names = " and ".join(f"{f.kind.name} ({f.describe_span()})" for f in files.given())
        raise PelagrinError(
            f"the {names} leave no whole time step of {physical.clock.time_step_s:g} s after the start "
            f"{timing.show(start)}"
        )
    return steps


def forcing_setup(
    args: Any,
    files: ForcingFileSets | None,
    physical: PhysicalSetup | None,
    georef: Georeference | ProjectedGrid | None,
    steps: int,
    kw: float,
    kc: float,
) -> ForcingSetup | None:
    """The scenario's forcing, read around the map for the run's times; None without forcing options."""
    from pelagrin_spill.forcing.cells import cell_centres
    from pelagrin_spill.forcing.setup import ForcingSetup
    from pelagrin_spill.forcing.update import ForcingFields
    from pelagrin_spill.forcing.wind_stokes import DESCRIPTION, STOKES_PER_WIND

    wind_sigma = getattr(args, "perturb_wind", None) or 0.0
    current_sigma = getattr(args, "perturb_currents", None) or 0.0
    stokes_from_wind = bool(getattr(args, "stokes_from_wind", None))
    if files is None and not (wind_sigma or current_sigma or stokes_from_wind):
        if args.forcing_every is not None:
            raise PelagrinError.about("{forcing_every} needs {currents} or {winds}")
        return None
    assert physical is not None and georef is not None  # forcing options ask for physical units
    if args.currents is not None and args.current is not None:
        raise PelagrinError.about("{current} and {currents} both give the currents: give one")
    if args.winds is not None and args.wind_speed is not None:
        raise PelagrinError.about("{wind} and {winds} both give the wind: give one")
    clock = replace(physical.clock, steps=steps)
    cells = cell_centres(georef)
    loaded = {}
    outside = "refuse"
    if files is not None:
        fallbacks = {"currents": files.fallback_currents, "winds": files.fallback_winds, "stokes": None}
        # Fallback files choose the fallback; with another outside_coverage they are refused by on_cells.
        outside = getattr(args, "outside_coverage", None) or ("fallback" if any(fallbacks.values()) else "refuse")
        for given in files.given():
            fallback = fallbacks[given.kind.files_field]
            # Under "fallback" a kind given no fallback files must cover the map itself.
            kind_outside = "refuse" if outside == "fallback" and fallback is None else outside
            loaded[given.kind.files_field] = given.on_cells(cells, clock.start_s, clock.end_s, kind_outside, fallback)
    if files is None:
        every = steps  # constant fields: the first reset gives them, no update is needed
    elif args.forcing_every is None:
        every = 1
    else:
        every = max(1, round(args.forcing_every / physical.clock.time_step_s))
    forcing = ForcingFields(
        cells=cells,
        clock=clock,
        seconds_per_unit=1.0,  # in physical units the simulator's time unit is the second
        kw=kw,
        kc=kc,
        currents=loaded.get("currents"),
        winds=loaded.get("winds"),
        stokes=loaded.get("stokes"),
        stokes_per_wind=STOKES_PER_WIND if stokes_from_wind else 0.0,
        uniform_wind=physical.wind,
        uniform_current=physical.current,
        update_every=every,
    )
    recorded = {} if files is None else {f.kind.files_field: f.paths for f in files.given()}
    notes = () if files is None else tuple(note for f in files.given() if (note := f.units_note()) is not None)
    if stokes_from_wind:
        notes = (*notes, DESCRIPTION)
    return ForcingSetup(
        forcing, recorded, wind_sigma=wind_sigma, current_sigma=current_sigma, notes=notes, outside_coverage=outside
    )
