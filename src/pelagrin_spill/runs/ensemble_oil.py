"""An ensemble's oil: per cell, the share of members whose oil reached each Bonn Agreement appearance class,
and the spread of the budget over the members.

Each member weathers its oil in the same step loop as a single run
(``step_loop``), so member k's budget is the budget of a run with seed
``seed + k``. Its oil on a cell is the cell's mean thickness of the emulsion
afloat (the emulsion's volume over the cell's area, as run.nc's
``oil_thickness``), at the end of the run or, with ``any_time``, the
thickest after any step. A member counts on a cell for every appearance code
whose lower thickness (Bonn Agreement Aerial Operations Handbook) the oil
there reaches: the code's probability is the share of members that reached
it. A cell's mean thickness is that of a slick spread evenly over the cell,
the least the oil there can be: the probabilities are those of oil at least
that thick.

Members are counted in integers and their budgets kept by member number, so
the result does not depend on the order in which members finish.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from pelagrin_spill.oil.in_run import BUDGET_COMPARTMENTS, SHORE_FLOWS, OilInRun
from pelagrin_spill.observed.outlines import BONN_AGREEMENT_CODES
from pelagrin_spill.runs.step_loop import Recorder, RunState

CODES = np.array(sorted(BONN_AGREEMENT_CODES), dtype=np.int8)
LOWER_THICKNESS_M = np.array([BONN_AGREEMENT_CODES[int(code)][1] for code in CODES])
BUDGET = ("released", *BUDGET_COMPARTMENTS, *SHORE_FLOWS)  # the compartments, then what went through the shore
QUANTILES = np.array([0.05, 0.25, 0.5, 0.75, 0.95])


@dataclass(frozen=True)
class MemberOil:
    """One member's oil: ``codes`` reached per cell (int8 [x, y], 0 to 5) and the ``budget`` (kg, in BUDGET order)."""

    codes: np.ndarray
    budget: np.ndarray


def codes_reached(thickness_m: np.ndarray) -> np.ndarray:
    """How many appearance codes' lower thicknesses each thickness reaches (0: thinner than a sheen)."""
    return np.searchsorted(LOWER_THICKNESS_M, thickness_m, side="right").astype(np.int8)


class MemberOilRecorder(Recorder):
    """The thickest oil on each cell (after any step, or at the end) and the budget of one member."""

    def __init__(self, oil: OilInRun, grid_shape: tuple[int, int], any_time: bool) -> None:
        self.oil = oil
        self.grid_shape = grid_shape
        self.any_time = any_time
        self.thickest = np.zeros(grid_shape)

    def after_step(self, run: RunState) -> None:
        if self.any_time:
            np.maximum(self.thickest, self._thickness(run), out=self.thickest)

    def result(self, run: RunState) -> MemberOil:
        thickness = self.thickest if self.any_time else self._thickness(run)
        now = self.oil.history[-1]
        return MemberOil(codes_reached(thickness), np.array([getattr(now, name) for name in BUDGET]))

    def _thickness(self, run: RunState) -> np.ndarray:
        return self.oil.grids(run.sim, self.grid_shape)["oil_thickness"]


class OilTally:
    """Members per cell and appearance code, and every member's budget."""

    def __init__(self, runs: int, grid_shape: tuple[int, int]) -> None:
        self.hits = np.zeros((CODES.size, *grid_shape), dtype=np.int32)
        self.budgets = np.full((runs, len(BUDGET)), np.nan)

    def add(self, member: int, oil: MemberOil) -> None:
        self.hits += oil.codes[np.newaxis] >= CODES[:, np.newaxis, np.newaxis]
        self.budgets[member] = oil.budget

    def quantiles(self) -> np.ndarray:
        """(quantile, compartment) in kg over the members."""
        return np.quantile(self.budgets, QUANTILES, axis=0)

    def summary_lines(self) -> list[str]:
        """The budget's median over the members, and the 5 % and 95 % quantiles, in tonnes and as shares."""
        quantiles = self.quantiles() / 1000.0
        low, median, high = quantiles[0], quantiles[2], quantiles[-1]
        released = median[0]
        lines = [f"oil budget:          median over {self.budgets.shape[0]} runs (5% to 95%), "
                 f"of {released:.3f} t released"]
        for index, name in enumerate(BUDGET_COMPARTMENTS, start=1):
            share = 100.0 * median[index] / released if released > 0 else 0.0
            label = f"  {name.replace('_', ' ')}:"
            lines.append(f"{label:<21}{median[index]:.3f} t ({share:.1f}%), {low[index]:.3f} to {high[index]:.3f} t")
        stranded, refloated = (BUDGET.index(name) for name in SHORE_FLOWS)
        if self.budgets[:, stranded].max() > 0:  # some member's oil reached the shore, as a single run says
            lines.append(f"  through the shore: {median[stranded]:.3f} t stranded ({low[stranded]:.3f} to "
                         f"{high[stranded]:.3f} t), {median[refloated]:.3f} t of it floated off again "
                         f"({low[refloated]:.3f} to {high[refloated]:.3f} t)")
        return lines

    def dataset_variables(self, dims: tuple[str, str], runs: int, when: str) -> dict[str, Any]:
        """ensemble.nc's oil: (dims, values, attributes), CF-style, along ``appearance_code``, ``run``, ``quantile``."""
        variables: dict[str, Any] = {
            "appearance_code": ("appearance_code", CODES, {
                "long_name": "Bonn Agreement oil appearance code", "units": "1",
                "flag_values": CODES,
                "flag_meanings": " ".join(BONN_AGREEMENT_CODES[int(code)][0].split(" (")[0].replace(" ", "_")
                                          for code in CODES),
            }),
            "appearance_thickness": ("appearance_code", LOWER_THICKNESS_M, {
                "long_name": "lower thickness of the appearance code's range (Bonn Agreement)", "units": "m"}),
            "oil_probability": (("appearance_code", *dims), np.swapaxes(self.hits / runs, 1, 2), {
                "long_name": f"share of runs whose emulsion over the cell was at least the appearance code's lower "
                             f"thickness {when} (mean thickness over the cell)", "units": "1"}),
            "oil_hits": (("appearance_code", *dims), np.swapaxes(self.hits, 1, 2), {
                "long_name": f"number of runs whose emulsion over the cell was at least the appearance code's lower "
                             f"thickness {when}", "units": "1"}),
            "quantile": ("quantile", QUANTILES, {"long_name": "quantile over the runs", "units": "1"}),
        }
        quantiles = self.quantiles()
        for index, name in enumerate(BUDGET):
            meaning = {"released": "released", "stranded": "stranded so far, floated off again since or not",
                       "refloated": "floated off the shore again"}.get(name, name.replace("_", " "))
            variables[f"run_oil_{name}"] = ("run", self.budgets[:, index], {
                "long_name": f"mass of oil {meaning} at the end of each run", "units": "kg"})
            variables[f"oil_{name}_quantile"] = ("quantile", quantiles[:, index], {
                "long_name": f"quantiles over the runs of the mass of oil {meaning} at the end", "units": "kg"})
        return variables
