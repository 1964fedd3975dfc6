"""What a run will store and hold, checked before it starts: its files, the GIF's frames, its memory.

Light on purpose (no drawing or NetCDF imports), so that the command can
refuse a run that would not fit before it prints the run's header.
"""

from __future__ import annotations

import math

import numpy as np

from pelagrin_spill.runs import memory
from pelagrin_spill.model.largest_values import MEMORY_LIMIT
from pelagrin_spill.runs.size import RunSize
from pelagrin_spill.runs.stored_steps import SaveSchedule, SizeProblem, output_size_problem, refuse_sizes
from pelagrin_spill.model.simulation import Scenario
from pelagrin_spill.io.trajectories import TRAJECTORIES_NC, trajectory_bytes

DENSITY_PNG = "density.png"
RUN_GIF = "run.gif"
RUN_NPZ = "run.npz"
RUN_NC = "run.nc"
# run.nc keeps an int32 count and a float64 density per cell and stored step.
RUN_NC_BYTES_PER_CELL = 4 + 8
# ... and, with a named oil, a float64 mass per area and thickness too.
OIL_NC_BYTES_PER_CELL = 8 + 8
# trajectories.nc then holds each particle's float64 oil mass and water fraction at every stored time.
OIL_TRAJECTORY_BYTES_PER_RECORD = 8 + 8
NATIVE_LOG = "native.log"
MAX_GIF_FRAMES = 80


def gif_steps(steps: int) -> set[int]:
    """Steps shown in the GIF: the start, evenly spaced steps and the last one."""
    every = max(1, math.ceil(steps / MAX_GIF_FRAMES))
    return set(range(0, steps + 1, every)) | {steps}


def releasable_particles(scenario: Scenario) -> int:
    """Every particle a run can release: one on each source, then the fuel."""
    return RunSize.of(scenario).releasable_particles


def check_run_fits(
    scenario: Scenario | RunSize, save_every: int, gif: bool, allowed: bool, trajectories: bool = False
) -> None:
    """Refuses in one line a run whose files or whose memory at its peak would pass the limit, unless ``allowed``.

    Every such problem is named in that line: one refusal after another would make the user fix them one by one.
    """
    size = scenario if isinstance(scenario, RunSize) else RunSize.of(scenario)
    problems: list[SizeProblem | None] = []
    schedule = SaveSchedule(size.steps, save_every)
    cols, rows = size.grid_shape
    particles = size.number_of_sources + size.source_fuel
    oil = size.oil
    if trajectories:
        records = size.releasable_particles * (schedule.count + 1)
        # Streamed to disk as the run goes; the limit is on what a reader loads.
        problems.append(output_size_problem(
            TRAJECTORIES_NC,
            trajectory_bytes(size.releasable_particles, schedule.count + 1)
            + (records * OIL_TRAJECTORY_BYTES_PER_RECORD if oil else 0),
            f"{size.releasable_particles} particles at {schedule.count + 1} stored times",
            hint="store fewer steps with {save_every} N, or ",
        ))
    problems.append(output_size_problem(
        RUN_NPZ,
        schedule.count * cols * rows * np.dtype(np.int32).itemsize,
        f"{schedule.count} stored steps of {cols} x {rows} cells",
        hint="store fewer steps with {save_every} N, or ",
    ))
    # run.nc is written as the run goes; what it holds is what a reader loads.
    problems.append(output_size_problem(
        RUN_NC,
        schedule.count * cols * rows * (RUN_NC_BYTES_PER_CELL + (OIL_NC_BYTES_PER_CELL if oil else 0)),
        f"counts and density{', oil mass and thickness' if oil else ''} of {schedule.count} stored steps "
        f"of {cols} x {rows} cells",
        hint="store fewer steps with {save_every} N, or ",
    ))
    gif_bytes = 0
    if gif:
        # The GIF's frames are kept until it is drawn: a density and every particle's position each.
        frames = len(gif_steps(size.steps))
        gif_bytes = frames * (
            cols * rows * np.dtype(np.float64).itemsize + particles * 2 * np.dtype(np.float64).itemsize
        )
        problems.append(output_size_problem(
            RUN_GIF,
            gif_bytes,
            f"{frames} frames of {cols} x {rows} cells and up to {particles} particles",
            hint="leave out {gif}, or ",
            purpose="to draw",
        ))
    # The files' sizes do not bound what the run holds meanwhile: the simulator and the drawing need more.
    problems.append(output_size_problem(
        "the run",
        memory.run_peak_bytes(cols * rows, particles) + gif_bytes + memory.projected_bytes(size),
        f"an estimate for {cols} x {rows} cells and up to {particles} particles"
        + (", with the GIF's frames" if gif else ""),
        hint="use a smaller map, or ",
        purpose="at its peak",
        anyway="run it anyway",
        limit=MEMORY_LIMIT,
    ))
    refuse_sizes(problems, allowed)
