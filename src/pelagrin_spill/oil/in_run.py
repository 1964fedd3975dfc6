"""A named oil in a run: each particle's share of it, weathered after every step, and the budget over time.

The run's particles share the oil spilled evenly: every particle it can
release (one placed on each source at the start, and the fuel) carries the
spill's mass over their number when it appears. After each step of the
simulator the run's step loop hands over, in this order, the ids that left
the map in the step (:meth:`OilInRun.left_map`), the ids removed as stranded
(:meth:`OilInRun.stranded`), and then weathers the oil afloat
(:meth:`OilInRun.weather`): evaporation, water uptake and natural dispersion
(:mod:`pelagrin_spill.oil`) over the step's length, with the sea temperature
of the run and the wind at each particle's cell. Particles that appeared in
the step are given their oil after the weathering, so a particle's age
counts from the end of the step it appeared in. Stranded oil that floats off
again before a step (:mod:`pelagrin_spill.oil.refloating`) comes back with its
particle's new id, as it stranded (:meth:`OilInRun.refloated`).

Every particle is a patch of the spill's slick, and the slick's thickness
sets how much of its oil breaking waves take. The slick is all the emulsion
afloat, spread as Fay's gravity-viscous regime gives for its volume over
the particle's age, down to the oil's terminal thickness
(:mod:`pelagrin_spill.oil.spreading`): the thickness belongs to the slick,
not to the cells the particles happen to share, so it does not change with
the cell size.

The simulator's particles are left alone: the oil only follows them.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from pelagrin_spill.oil import Compartments, OilBudget
from pelagrin_spill.oil.aged import age_newest, weathered_state
from pelagrin_spill.oil.alike import Alike, newer_ids
from pelagrin_spill.oil.emulsification import emulsion_volume
from pelagrin_spill.oil.spreading import slick_thickness
from pelagrin_spill.oil.spilled import OilRelease

if TYPE_CHECKING:  # xarray takes a second to import; run.nc's writer loads it
    import xarray as xr

BUDGET_COMPARTMENTS = ("afloat", "evaporated", "dispersed", "beached", "off_map")
SHORE_FLOWS = ("stranded", "refloated")  # what went through the shore, beside the compartments
_BUDGET_MEANINGS = {
    "released": "oil released so far",
    "afloat": "oil afloat on the sea surface",
    "evaporated": "oil evaporated",
    "dispersed": "oil dispersed into the water column by breaking waves",
    "beached": "oil on the shore, stranded and not floated off again",
    "off_map": "oil carried off the map",
    "stranded": "oil stranded on the coast so far, floated off again since or not",
    "refloated": "oil floated off the shore again so far",
}


class WindAtCells:
    """Wind speed at 10 m (m/s) on the map's cells during a step: the run's uniform wind, or its wind files'."""

    def __init__(self, scenario: Any) -> None:
        physical = scenario.physical
        self.uniform = float(np.hypot(*physical.wind))
        self.forcing = scenario.forcing

    def at(self, step: int, x: np.ndarray, y: np.ndarray) -> np.ndarray | float:
        """Speed at cells (x, y) in step ``step`` (1, 2, ...), read at the step's middle."""
        from_files = None if self.forcing is None else self.forcing.winds_at(step - 0.5)
        if from_files is None:
            return self.uniform
        east, north = from_files
        return np.asarray(np.hypot(east[y, x], north[y, x]), dtype=np.float64)


class OilInRun:
    """The oil of one run: per particle, keyed by the simulator's ids, and the budget after every step.

    Parameters
    ----------
    release : OilRelease
        The oil spilled and the sea temperature.
    particles : int
        Every particle the run can release, among which the oil is shared.
    cell_area_m2 : float
        A cell's area on the ground.
    time_step_s : float
        The step's length.
    wind : WindAtCells
        The wind over the cells.
    age_s : float
        The oil's age when it is put on the water (oil seen some hours after it was spilled, see
        :mod:`pelagrin_spill.oil.aged`): it starts as weathered as a slick of the volume seen is at that
        age in the run's sea and uniform wind.
    """

    def __init__(
        self, release: OilRelease, particles: int, cell_area_m2: float, time_step_s: float, wind: WindAtCells,
        age_s: float = 0.0,
    ) -> None:
        self.release = release
        self.budget = OilBudget(release.oil)
        self.mass_per_particle_kg = release.mass_kg / particles
        self.cell_area_m2 = cell_area_m2
        self.time_step_s = time_step_s
        self.wind = wind
        self.history: list[Compartments] = []
        self.stranded_kg: np.ndarray | None = None  # oil stranded per coastal cell, [x, y], once any strands
        self.beached_kg: np.ndarray | None = None  # oil on the shore now per coastal cell, [x, y]
        self.age_s = age_s
        self.aged = (None if age_s <= 0.0 else
                     weathered_state(release.oil, age_s, time_step_s, release.water_temperature_c, wind.uniform,
                                     release.mass_kg / release.oil.density_kg_m3))

    def start(self, sim: Any) -> None:
        """The particles the reset placed get their oil; the budget's first entry is the start."""
        self._release_new(sim)
        self.history.append(self.budget.compartments())

    def take_released(self, sim: Any) -> None:
        """Particles released before a step get their oil at once, so that the step weathers it."""
        self._release_new(sim)

    def left_map(self, ids: np.ndarray) -> None:
        """Particles that drifted off the map in the step take their oil with them."""
        self.budget.leave_map(ids)

    def stranded(self, ids: np.ndarray, cells: np.ndarray, grid_shape: tuple[int, int]) -> None:
        """Particles removed as stranded leave their oil on the coast, on their cells (``cells``: 2 x n, x and y)."""
        masses = self.budget.strand(ids)
        if self.stranded_kg is None or self.beached_kg is None:
            self.stranded_kg, self.beached_kg = np.zeros(grid_shape), np.zeros(grid_shape)
        np.add.at(self.stranded_kg, (cells[0], cells[1]), masses)
        np.add.at(self.beached_kg, (cells[0], cells[1]), masses)

    def refloated(self, ids: np.ndarray, new_ids: np.ndarray, cells: np.ndarray) -> None:
        """Beached particles (``ids``, as they stranded, on ``cells``) back on the water as ``new_ids``."""
        if ids.size == 0:
            return
        masses = self.budget.refloat(ids, new_ids)
        assert self.beached_kg is not None  # only oil that stranded floats off
        np.subtract.at(self.beached_kg, (cells[0], cells[1]), masses)
        # Exactly nothing where the last particle left, not the rounding of a difference.
        self.beached_kg[self.beached_kg < 1e-9 * self.mass_per_particle_kg] = 0.0

    def stranded_on_cells(self, grid_shape: tuple[int, int]) -> np.ndarray:
        """Oil (kg) stranded on each cell during the run, indexed [x, y]."""
        return np.zeros(grid_shape) if self.stranded_kg is None else self.stranded_kg

    def beached_on_cells(self, grid_shape: tuple[int, int]) -> np.ndarray:
        """Oil (kg) on the shore of each cell now, indexed [x, y]."""
        return np.zeros(grid_shape) if self.beached_kg is None else self.beached_kg

    def weather(self, sim: Any, step: int, grid_shape: tuple[int, int]) -> None:
        """Weathers the oil afloat over step ``step``, then gives particles new in it their oil."""
        thickness = self._slick_thickness()
        # The particles' cells only for winds that vary over the map (a run's uniform wind has no files).
        wind = self.wind.uniform if getattr(self.wind, "files", True) is None else self.wind.at(
            step, *self._cells(sim, grid_shape, self.budget.ids))
        self.budget.step(self.time_step_s, self.release.water_temperature_c, wind, thickness)
        self._release_new(sim)
        self.history.append(self.budget.compartments())

    def _release_new(self, sim: Any) -> None:
        new = newer_ids(np.asarray(sim.particle_ids, dtype=np.int64), self.budget.last_id)
        self.budget.release(new, self.mass_per_particle_kg)
        if self.aged is not None:
            age_newest(self.budget, new.size, self.age_s, *self.aged)

    def _cells(self, sim: Any, grid_shape: tuple[int, int], ids: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Cells (x, y) of the particles ``ids`` (all afloat), in the order of ``ids``."""
        sim_ids = np.asarray(sim.particle_ids, dtype=np.int64)
        positions = np.asarray(sim.contamination_position, dtype=np.float64)
        if np.array_equal(sim_ids[: ids.size], ids):
            # The simulator keeps its particles in id order, the new ones last; a short cut, not a rule.
            positions = positions[:, : ids.size]
        else:
            order = np.argsort(sim_ids, kind="stable")
            positions = positions[:, order[np.searchsorted(sim_ids, ids, sorter=order)]]
        x = np.clip(np.floor(positions[0]).astype(np.int64), 0, grid_shape[0] - 1)
        y = np.clip(np.floor(positions[1]).astype(np.int64), 0, grid_shape[1] - 1)
        return x, y

    def _per_cell(self, values: np.ndarray, x: np.ndarray, y: np.ndarray, grid_shape: tuple[int, int]) -> np.ndarray:
        flat = np.bincount(x * grid_shape[1] + y, weights=values, minlength=grid_shape[0] * grid_shape[1])
        return flat.reshape(grid_shape)

    def _cell_thickness(self, x: np.ndarray, y: np.ndarray, grid_shape: tuple[int, int]) -> np.ndarray:
        budget = self.budget
        volume = emulsion_volume(budget.oil_mass_kg, budget.oil.density_kg_m3, budget.water_fraction)
        # Named with its type: some NumPy releases' stubs give this quotient as Any.
        thickness: np.ndarray = self._per_cell(volume, x, y, grid_shape) / self.cell_area_m2
        return thickness

    def _slick_thickness(self) -> np.ndarray:
        """The thickness of the slick each particle is part of, at the middle of the coming step."""
        budget, oil = self.budget, self.budget.oil
        temperature = self.release.water_temperature_c
        fresh_cst = float(oil.viscosity_at(temperature)) / oil.density_kg_m3 * 1000.0
        afloat = float(emulsion_volume(budget.oil_mass_kg, oil.density_kg_m3, budget.water_fraction).sum())
        # One thickness per age (a release's particles share theirs), not per particle.
        ages = Alike(budget.age_s.size, budget.age_s)
        middle = ages.take(budget.age_s) + self.time_step_s / 2.0
        return ages.spread(slick_thickness(afloat, oil.density_kg_m3, middle, fresh_cst))

    def grids(self, sim: Any, grid_shape: tuple[int, int]) -> dict[str, np.ndarray]:
        """Oil mass per area (g/m^2) and the emulsion's mean thickness (m) over each cell, indexed [x, y]."""
        x, y = self._cells(sim, grid_shape, self.budget.ids)
        mass = self._per_cell(self.budget.oil_mass_kg, x, y, grid_shape)
        return {
            "oil_mass_per_area": mass * 1000.0 / self.cell_area_m2,
            "oil_thickness": self._cell_thickness(x, y, grid_shape),
        }

    def carried(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Ids afloat, the mass of oil (kg) and the water fraction each particle carries."""
        budget = self.budget
        return budget.ids, budget.oil_mass_kg, budget.water_fraction

    def budget_now(self) -> dict[str, float]:
        """The budget's compartments (kg) and the emulsion's mean water fraction, as stored per step."""
        now = self.history[-1]
        budget = self.budget
        total = float(budget.oil_mass_kg.sum())
        water = float(np.dot(budget.oil_mass_kg, budget.water_fraction) / total) if total > 0 else 0.0
        return {
            **{f"oil_{name}": getattr(now, name) for name in ("released", *BUDGET_COMPARTMENTS, *SHORE_FLOWS)},
            "oil_water_fraction": water,
        }

    def summary_lines(self) -> list[str]:
        """The budget at the end, in tonnes and as shares of the oil released."""
        now = self.history[-1]
        release = self.release
        lines = [
            f"oil released:        {now.released / 1000.0:.3f} t of {release.oil.name} "
            f"(of {release.mass_kg / 1000.0:.3f} t spilled, {release.volume_m3:g} m3, "
            f"water at {release.water_temperature_c:g} C)"
        ]
        for name in BUDGET_COMPARTMENTS:
            mass = getattr(now, name)
            share = 100.0 * mass / now.released if now.released > 0 else 0.0
            label = f"  {name.replace('_', ' ')}:"
            lines.append(f"{label:<21}{mass / 1000.0:.3f} t ({share:.1f}%)")
        if now.stranded > 0:
            lines.append(f"  through the shore: {now.stranded / 1000.0:.3f} t stranded, "
                         f"{now.refloated / 1000.0:.3f} t of it floated off again")
        return lines


def layout(
    time_dim: str, grid_dims: tuple[str, str], grid_shape: tuple[int, int], clock: Any
) -> dict[str, xr.DataArray]:
    """The oil's variables in run.nc before the first stored step: the budget and the grids, along time."""
    import xarray as xr

    instant = {} if clock is None else {"cell_methods": "time: point"}
    variables = {
        f"oil_{name}": xr.DataArray(
            np.zeros(0), dims=time_dim, attrs={"long_name": f"mass of {meaning}", "units": "kg", **instant}
        )
        for name, meaning in _BUDGET_MEANINGS.items()
    }
    variables["oil_water_fraction"] = xr.DataArray(
        np.zeros(0),
        dims=time_dim,
        attrs={"long_name": "water fraction of the emulsion afloat, weighted by its oil", "units": "1", **instant},
    )
    empty = np.zeros((0, grid_shape[1], grid_shape[0]))
    variables["oil_mass_per_area"] = xr.DataArray(
        empty,
        dims=(time_dim, *grid_dims),
        attrs={"long_name": "mass of oil afloat per area of the cell, water in the emulsion not counted",
               "units": "g m-2", **instant},
    )
    variables["oil_thickness"] = xr.DataArray(
        empty,
        dims=(time_dim, *grid_dims),
        attrs={"long_name": "mean thickness of the emulsion afloat over the cell", "units": "m", **instant},
    )
    return variables
