"""The pictures of a run: density.png, budget.png for a named oil, and run.gif, drawn once the run has ended.

The GIF's frames are gathered as the run goes, at the start, evenly spaced
steps and the last one (``run_plan.gif_steps``). matplotlib is loaded only
when the pictures are drawn: it takes a third of a second, which a run
without pictures (the library's default) need not pay.
"""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Any

import numpy as np

from pelagrin_spill.oil import Compartments
from pelagrin_spill.oil.cell_cap import unreachable_cap
from pelagrin_spill.oil.in_run import OilInRun
from pelagrin_spill.io.all_or_nothing import OutputFiles
from pelagrin_spill.pictures.frame import DENSITY_LABEL, FAINT_OIL, Frame
from pelagrin_spill.pictures.layers import arrow_cells, currents_on_arrow_cells
from pelagrin_spill.pictures.budget import BUDGET_PNG
from pelagrin_spill.runs.progress import Progress
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.runs.plan import DENSITY_PNG, RUN_GIF, gif_steps
from pelagrin_spill.runs.recorders import RunEnd, RunRecorder
from pelagrin_spill.model.simulation import Scenario, lone_particle_level
from pelagrin_spill.runs.step_loop import RunState
from pelagrin_spill.oil.stranding import Stranding


@dataclass(frozen=True)
class DrawnDensity:
    """How the readout (1 = a cell at the cap) is drawn: as it is, against the densest cell when none can fill up,
    or as the thickness (``thickness_um`` micrometres for 1) of a named oil."""

    factor: float
    label: str
    thickness_um: float | None = None

    @classmethod
    def of(cls, scenario: Scenario, frames: list[Frame]) -> DrawnDensity:
        physical = scenario.physical
        if physical is None:
            return cls(1.0, DENSITY_LABEL)
        if physical.oil is not None:
            return cls(1.0, "oil thickness", physical.oil.max_thickness_m * 1e6)
        cap = scenario.parameters.max_contamination_value
        if cap != unreachable_cap(scenario.parameters.number_of_sources, scenario.parameters.source_fuel):
            return cls(1.0, DENSITY_LABEL)  # a cap given in particles
        densest = max(float(np.max(frame.density, initial=0.0)) for frame in frames)
        return cls(1.0 / densest if densest > 0 else 1.0, "smoothed density (1 = the densest cell)")

    def frame(self, frame: Frame) -> Frame:
        return frame if self.factor == 1.0 else replace(frame, density=frame.density * self.factor)


def _frame(sim: Any, step: int, scenario: Scenario, stranding: Stranding | None = None) -> Frame:
    return Frame(
        step,
        sim.get_normalized_density(gaussian=True),
        np.array(sim.contamination_position),
        _currents_drawn(scenario, step),
        None if stranding is None else stranding.per_cell.copy(),
    )


def _currents_drawn(scenario: Scenario, step: int) -> tuple[np.ndarray, np.ndarray] | None:
    """The current in m/s the picture shows after ``step``, on its arrow cells; None in the simulator's units.

    Read from the forcing files when there are some, else the uniform ``current``. In
    cell units the current is the simulator's built-in field, which the pictures leave out.
    On a projected map the arrows are turned onto the plane, where the picture is drawn.
    """
    from_files = None if scenario.forcing is None else scenario.forcing.currents_at(step)
    if from_files is not None:
        east, north = currents_on_arrow_cells(*from_files)
    elif scenario.physical is None or scenario.physical.current == (0.0, 0.0):
        return None
    else:
        lattice, _ = arrow_cells(*scenario.grid.shape)
        east, north = (np.full(lattice.shape, component) for component in scenario.physical.current)
    if isinstance(scenario.georeference, ProjectedGrid):
        from pelagrin_spill.pictures import plane_view

        return plane_view.turned_at_cells(scenario.georeference, *arrow_cells(*scenario.grid.shape), east, north)
    return east, north


class PicturesRecorder(RunRecorder):
    """density.png, budget.png with a named oil, and run.gif if asked for, into ``outputs``."""

    def __init__(self, outputs: OutputFiles, scenario: Scenario, stranding: Stranding | None, gif: bool,
                 progress: Progress) -> None:
        self.outputs = outputs
        self.scenario = scenario
        self.stranding = stranding  # the GIF's frames show the oil stranded so far
        self.gif = gif
        self.progress = progress
        self.shown = gif_steps(scenario.steps) if gif else set()
        self.frames: list[Frame] = []

    def start(self, run: RunState) -> None:
        if 0 in self.shown:
            self.frames.append(_frame(run.sim, 0, self.scenario, self.stranding))

    def after_step(self, run: RunState) -> None:
        if run.step in self.shown:
            self.frames.append(_frame(run.sim, run.step, self.scenario, self.stranding))

    def finish(self, end: RunEnd) -> None:
        from pelagrin_spill.pictures.budget import save_budget_png
        from pelagrin_spill.pictures.map_view import spill_places, view_of
        from pelagrin_spill.pictures.run_pictures import save_run_gif, save_run_png

        scenario, outputs, sources = self.scenario, self.outputs, end.sources
        final = _frame(end.run.sim, scenario.steps, scenario)
        view = view_of(scenario, np.array(end.run.sim.wind_speed))
        place = f", {spill_places(view, sources)}" if view.georeferenced else ""
        title = f"{scenario.map_name}{place}, seed {scenario.seed}"
        cap = scenario.parameters.max_contamination_value
        drawn = DrawnDensity.of(scenario, [final, *self.frames])
        faint = max(FAINT_OIL, drawn.factor * lone_particle_level(cap))
        if drawn.thickness_um is not None:
            from pelagrin_spill.pictures.thickness_bar import faintest_seen

            # Oil thinner than the thinnest sheen is not seen; a lone particle's square only repeats its dot.
            faint = max(faintest_seen(drawn.thickness_um), lone_particle_level(cap))
        outline = getattr(scenario.release, "outline", ())  # a run seeded over an outline shows it
        with outputs.file(DENSITY_PNG) as png_path:
            save_run_png(png_path, scenario.grid, sources, drawn.frame(final), title, faint=faint, view=view,
                         label=drawn.label, stranded=None if self.stranding is None else self.stranding.per_cell,
                         outline=outline, thickness_um=drawn.thickness_um)
        oil = end.parts.oil
        if oil is not None:
            with outputs.file(BUDGET_PNG) as budget_path:
                save_budget_png(budget_path, *_budget_picture(scenario, oil))
        if self.gif:
            with outputs.file(RUN_GIF) as gif_path:
                save_run_gif(gif_path, scenario.grid, sources, [drawn.frame(frame) for frame in self.frames], title,
                             self.progress, faint=faint, view=view, label=drawn.label, outline=outline,
                             thickness_um=drawn.thickness_um)


def _budget_picture(scenario: Scenario, oil: OilInRun) -> tuple[np.ndarray, list[Compartments], str]:
    """Hours, the budget after every step, and the picture's title."""
    assert scenario.clock is not None
    hours = np.arange(len(oil.history)) * scenario.clock.time_step_s / 3600.0
    spilled = oil.release
    title = (
        f"Oil budget: {spilled.oil.name}\n{_amount(spilled.volume_m3)} m3 ({_amount(spilled.mass_kg / 1000.0)} t) "
        f"in water at {spilled.water_temperature_c:g} C, seed {scenario.seed}"
    )
    return hours, oil.history, title


def _amount(value: float) -> str:
    """Thousands separated and no decimals from 100 on; three significant digits below."""
    return f"{value:,.0f}" if value >= 100.0 else f"{value:.3g}"
