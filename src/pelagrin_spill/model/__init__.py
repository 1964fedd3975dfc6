"""A spill as a model: where, when and how much is released, the physics that moves it, and the
units and limits its quantities are held to."""

from __future__ import annotations

from typing import TYPE_CHECKING

from pelagrin_spill._lazy import lazy_names

if TYPE_CHECKING:
    from pelagrin_spill.model.example_spill import check_cell_units as check_cell_units
    from pelagrin_spill.model.example_spill import tells_no_scenario as tells_no_scenario
    from pelagrin_spill.model.example_spill import with_example_spill as with_example_spill
    from pelagrin_spill.model.largest_values import beyond_largest_spill as beyond_largest_spill
    from pelagrin_spill.model.largest_values import current_too_fast as current_too_fast
    from pelagrin_spill.model.parts import ForcingFiles as ForcingFiles
    from pelagrin_spill.model.parts import Oil as Oil
    from pelagrin_spill.model.parts import Physics as Physics
    from pelagrin_spill.model.parts import Shore as Shore
    from pelagrin_spill.model.parts import UniformForcing as UniformForcing
    from pelagrin_spill.model.parts import spill_fields as spill_fields
    from pelagrin_spill.model.physical import Clock as Clock
    from pelagrin_spill.model.physical import PhysicalSetup as PhysicalSetup
    from pelagrin_spill.model.physical import ground_cell_size as ground_cell_size
    from pelagrin_spill.model.physical_options import particles_released as particles_released
    from pelagrin_spill.model.physical_options import physical_cap as physical_cap
    from pelagrin_spill.model.physical_options import physical_setup as physical_setup
    from pelagrin_spill.model.physical_options import spill_cells as spill_cells
    from pelagrin_spill.model.physical_options import steps_to_run as steps_to_run
    from pelagrin_spill.model.physical_options import uses_physical_units as uses_physical_units
    from pelagrin_spill.model.placed_release import PlacedRelease as PlacedRelease
    from pelagrin_spill.model.placed_release import whole_shares as whole_shares
    from pelagrin_spill.model.quantities import amount as amount
    from pelagrin_spill.model.quantities import length_m as length_m
    from pelagrin_spill.model.quantities import number as number
    from pelagrin_spill.model.quantities import seconds as seconds
    from pelagrin_spill.model.quantities import thickness_m as thickness_m
    from pelagrin_spill.model.quantities import thickness_mm as thickness_mm
    from pelagrin_spill.model.quantities import utc_datetime as utc_datetime
    from pelagrin_spill.model.quantities import whole as whole
    from pelagrin_spill.model.release import Release as Release
    from pelagrin_spill.model.release import ReleaseLedger as ReleaseLedger
    from pelagrin_spill.model.release import release_duration_s as release_duration_s
    from pelagrin_spill.model.release import release_points as release_points
    from pelagrin_spill.model.releases import OutlineRelease as OutlineRelease
    from pelagrin_spill.model.releases import PointRelease as PointRelease
    from pelagrin_spill.model.releases import PointSpill as PointSpill
    from pelagrin_spill.model.releases import ScheduledRelease as ScheduledRelease
    from pelagrin_spill.model.releases import checked_points as checked_points
    from pelagrin_spill.model.releases import only_releases as only_releases
    from pelagrin_spill.model.releases import point_spill_or_schedule as point_spill_or_schedule
    from pelagrin_spill.model.scenario_options import ScenarioOptions as ScenarioOptions
    from pelagrin_spill.model.scenario_options import scenario_from_options as scenario_from_options
    from pelagrin_spill.model.simulation import Forcing as Forcing
    from pelagrin_spill.model.simulation import Parameters as Parameters
    from pelagrin_spill.model.simulation import Scenario as Scenario
    from pelagrin_spill.model.simulation import import_module as import_module
    from pelagrin_spill.model.simulation import lone_particle_level as lone_particle_level
    from pelagrin_spill.model.simulation import start as start
    from pelagrin_spill.model.spill import Spill as Spill
    from pelagrin_spill.model.units import cells_per_second as cells_per_second
    from pelagrin_spill.model.units import cells_per_step as cells_per_step
    from pelagrin_spill.model.units import flow_per_step as flow_per_step
    from pelagrin_spill.model.units import parse_duration as parse_duration
    from pelagrin_spill.model.units import parse_start as parse_start
    from pelagrin_spill.model.units import parse_thickness as parse_thickness
    from pelagrin_spill.model.units import parse_with_unit as parse_with_unit
    from pelagrin_spill.model.units import random_walk_gamma as random_walk_gamma
    from pelagrin_spill.model.units import steps_for as steps_for
    from pelagrin_spill.model.units import wind_from_degrees as wind_from_degrees
    from pelagrin_spill.model.units import wind_towards as wind_towards

# Each public name and the module that defines it.
_WHERE = {
    "Clock": "physical",
    "Forcing": "simulation",
    "ForcingFiles": "parts",
    "Oil": "parts",
    "OutlineRelease": "releases",
    "Parameters": "simulation",
    "PhysicalSetup": "physical",
    "Physics": "parts",
    "PlacedRelease": "placed_release",
    "PointRelease": "releases",
    "PointSpill": "releases",
    "Release": "release",
    "ReleaseLedger": "release",
    "Scenario": "simulation",
    "ScenarioOptions": "scenario_options",
    "ScheduledRelease": "releases",
    "Shore": "parts",
    "Spill": "spill",
    "UniformForcing": "parts",
    "amount": "quantities",
    "beyond_largest_spill": "largest_values",
    "cells_per_second": "units",
    "cells_per_step": "units",
    "check_cell_units": "example_spill",
    "checked_points": "releases",
    "current_too_fast": "largest_values",
    "flow_per_step": "units",
    "ground_cell_size": "physical",
    "import_module": "simulation",
    "length_m": "quantities",
    "lone_particle_level": "simulation",
    "number": "quantities",
    "only_releases": "releases",
    "parse_duration": "units",
    "parse_start": "units",
    "parse_thickness": "units",
    "parse_with_unit": "units",
    "particles_released": "physical_options",
    "physical_cap": "physical_options",
    "physical_setup": "physical_options",
    "point_spill_or_schedule": "releases",
    "random_walk_gamma": "units",
    "release_duration_s": "release",
    "release_points": "release",
    "scenario_from_options": "scenario_options",
    "seconds": "quantities",
    "spill_cells": "physical_options",
    "spill_fields": "parts",
    "start": "simulation",
    "steps_for": "units",
    "steps_to_run": "physical_options",
    "tells_no_scenario": "example_spill",
    "thickness_m": "quantities",
    "thickness_mm": "quantities",
    "uses_physical_units": "physical_options",
    "utc_datetime": "quantities",
    "whole": "quantities",
    "whole_shares": "placed_release",
    "wind_from_degrees": "units",
    "wind_towards": "units",
    "with_example_spill": "example_spill",
}

__all__ = [
    "Clock",
    "Forcing",
    "ForcingFiles",
    "Oil",
    "OutlineRelease",
    "Parameters",
    "PhysicalSetup",
    "Physics",
    "PlacedRelease",
    "PointRelease",
    "PointSpill",
    "Release",
    "ReleaseLedger",
    "Scenario",
    "ScenarioOptions",
    "ScheduledRelease",
    "Shore",
    "Spill",
    "UniformForcing",
    "amount",
    "beyond_largest_spill",
    "cells_per_second",
    "cells_per_step",
    "check_cell_units",
    "checked_points",
    "current_too_fast",
    "flow_per_step",
    "ground_cell_size",
    "import_module",
    "length_m",
    "lone_particle_level",
    "number",
    "only_releases",
    "parse_duration",
    "parse_start",
    "parse_thickness",
    "parse_with_unit",
    "particles_released",
    "physical_cap",
    "physical_setup",
    "point_spill_or_schedule",
    "random_walk_gamma",
    "release_duration_s",
    "release_points",
    "scenario_from_options",
    "seconds",
    "spill_cells",
    "spill_fields",
    "start",
    "steps_for",
    "steps_to_run",
    "tells_no_scenario",
    "thickness_m",
    "thickness_mm",
    "uses_physical_units",
    "utc_datetime",
    "whole",
    "whole_shares",
    "wind_from_degrees",
    "wind_towards",
    "with_example_spill",
]

__getattr__ = lazy_names(__name__, _WHERE)
