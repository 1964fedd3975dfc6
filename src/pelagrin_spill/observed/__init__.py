"""What was seen or reported: outlines of slicks, release schedules, drifting back from a
sighting, and scores of a forecast against observations."""

from __future__ import annotations

from typing import TYPE_CHECKING

from pelagrin_spill._lazy import lazy_names

if TYPE_CHECKING:
    from pelagrin_spill.observed.backtrack import ReversedForcing as ReversedForcing
    from pelagrin_spill.observed.backtrack import backward_scenario as backward_scenario
    from pelagrin_spill.observed.backtrack import backward_scenario_of as backward_scenario_of
    from pelagrin_spill.observed.backtrack import likeliest_cells as likeliest_cells
    from pelagrin_spill.observed.backtrack import run_backtrack as run_backtrack
    from pelagrin_spill.observed.drifter_scores import Drifter as Drifter
    from pelagrin_spill.observed.drifter_scores import DrifterScore as DrifterScore
    from pelagrin_spill.observed.drifter_scores import forecast_track as forecast_track
    from pelagrin_spill.observed.drifter_scores import options_drift as options_drift
    from pelagrin_spill.observed.drifter_scores import read_drifters as read_drifters
    from pelagrin_spill.observed.drifter_scores import score_drifters as score_drifters
    from pelagrin_spill.observed.drifter_scores import spill_drift as spill_drift
    from pelagrin_spill.observed.outlines import OutlineSeed as OutlineSeed
    from pelagrin_spill.observed.outlines import bonn_code_thickness as bonn_code_thickness
    from pelagrin_spill.observed.outlines import equal_area_crs as equal_area_crs
    from pelagrin_spill.observed.outlines import outline_rings as outline_rings
    from pelagrin_spill.observed.outlines import polygon_thicknesses as polygon_thicknesses
    from pelagrin_spill.observed.outlines import read_outline as read_outline
    from pelagrin_spill.observed.outlines import seed_outline as seed_outline
    from pelagrin_spill.observed.releases import ObservedRelease as ObservedRelease
    from pelagrin_spill.observed.releases import map_positions as map_positions
    from pelagrin_spill.observed.releases import on_sea as on_sea
    from pelagrin_spill.observed.releases import with_observed_release as with_observed_release
    from pelagrin_spill.observed.schedules import Episode as Episode
    from pelagrin_spill.observed.schedules import Schedule as Schedule
    from pelagrin_spill.observed.schedules import read_schedule as read_schedule
    from pelagrin_spill.observed.skill_scores import SlickScore as SlickScore
    from pelagrin_spill.observed.skill_scores import cells_inside as cells_inside
    from pelagrin_spill.observed.skill_scores import centroid as centroid
    from pelagrin_spill.observed.skill_scores import fraction_skill_score as fraction_skill_score
    from pelagrin_spill.observed.skill_scores import liu_weisberg_skill as liu_weisberg_skill
    from pelagrin_spill.observed.skill_scores import persistence_skill as persistence_skill
    from pelagrin_spill.observed.skill_scores import score_slick as score_slick
    from pelagrin_spill.observed.skill_scores import window_fractions as window_fractions

# Each public name and the module that defines it.
_WHERE = {
    "Drifter": "drifter_scores",
    "DrifterScore": "drifter_scores",
    "Episode": "schedules",
    "ObservedRelease": "releases",
    "OutlineSeed": "outlines",
    "ReversedForcing": "backtrack",
    "Schedule": "schedules",
    "SlickScore": "skill_scores",
    "backward_scenario": "backtrack",
    "backward_scenario_of": "backtrack",
    "bonn_code_thickness": "outlines",
    "cells_inside": "skill_scores",
    "centroid": "skill_scores",
    "equal_area_crs": "outlines",
    "forecast_track": "drifter_scores",
    "fraction_skill_score": "skill_scores",
    "likeliest_cells": "backtrack",
    "liu_weisberg_skill": "skill_scores",
    "map_positions": "releases",
    "on_sea": "releases",
    "options_drift": "drifter_scores",
    "outline_rings": "outlines",
    "persistence_skill": "skill_scores",
    "polygon_thicknesses": "outlines",
    "read_drifters": "drifter_scores",
    "read_outline": "outlines",
    "read_schedule": "schedules",
    "run_backtrack": "backtrack",
    "score_drifters": "drifter_scores",
    "score_slick": "skill_scores",
    "seed_outline": "outlines",
    "spill_drift": "drifter_scores",
    "window_fractions": "skill_scores",
    "with_observed_release": "releases",
}

__all__ = [
    "Drifter",
    "DrifterScore",
    "Episode",
    "ObservedRelease",
    "OutlineSeed",
    "ReversedForcing",
    "Schedule",
    "SlickScore",
    "backward_scenario",
    "backward_scenario_of",
    "bonn_code_thickness",
    "cells_inside",
    "centroid",
    "equal_area_crs",
    "forecast_track",
    "fraction_skill_score",
    "likeliest_cells",
    "liu_weisberg_skill",
    "map_positions",
    "on_sea",
    "options_drift",
    "outline_rings",
    "persistence_skill",
    "polygon_thicknesses",
    "read_drifters",
    "read_outline",
    "read_schedule",
    "run_backtrack",
    "score_drifters",
    "score_slick",
    "seed_outline",
    "spill_drift",
    "window_fractions",
    "with_observed_release",
]

__getattr__ = lazy_names(__name__, _WHERE)
