"""The oil budget: per-particle oil, keyed by particle id, and where the rest went.

Every particle afloat carries a mass of oil (kg, water not counted), the share
of its oil evaporated so far, the water fraction of its emulsion and its age.
Oil leaves the water surface into four compartments besides the afloat one:
evaporated, dispersed into the water column, beached (stranded on the coast
and not floated off again) and carried off the map. Each step moves mass
between them and never creates or destroys any: afloat + evaporated +
dispersed + beached + off the map equals what was released, to rounding.
Besides the compartments the budget counts what went through the shore: the
oil stranded during the run and the oil that floated off again, whose
difference is the oil beached.

Particle ids come from the simulator: 64-bit integers issued in increasing
order and never reused, so the particles are kept sorted by id and new ones
are appended; an id at or below one already seen is refused.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from pelagrin_spill.oil.alike import Alike
from pelagrin_spill.oil.dispersion import dispersed_fraction
from pelagrin_spill.oil.emulsification import emulsion_density, emulsion_viscosity, water_fraction_step
from pelagrin_spill.oil.evaporation import evaporation_step
from pelagrin_spill.oil.pseudo_components import evaporate
from pelagrin_spill.oil.table import Oil
from pelagrin_spill.oil.viscosity import evaporated_oil_viscosity


@dataclass(frozen=True)
class Compartments:
    """Oil mass (kg) in each compartment of the budget at one moment, and what went through the shore so far."""

    released: float
    afloat: float
    evaporated: float
    dispersed: float
    beached: float  # on the shore now
    off_map: float
    stranded: float = 0.0  # stranded during the run, floated off again or not
    refloated: float = 0.0  # floated off the shore during the run

    @property
    def accounted(self) -> float:
        """Sum of the five compartments, which equals ``released`` to rounding."""
        return self.afloat + self.evaporated + self.dispersed + self.beached + self.off_map


def _per_particle_or_one(value: ArrayLike, count: int, name: str) -> NDArray[np.float64]:
    """One value for all, as it is, or one per particle."""
    array = np.asarray(value, dtype=np.float64)
    if array.ndim != 0 and array.shape != (count,):
        raise ValueError(f"{name} has shape {array.shape}; one value or one per particle afloat ({count}) expected")
    return array


def _per_particle(value: ArrayLike, count: int, name: str) -> NDArray[np.float64]:
    array = np.asarray(value, dtype=np.float64)
    if array.ndim == 0:
        return np.full(count, float(array))
    if array.shape != (count,):
        raise ValueError(f"{name} has shape {array.shape}; one value or one per particle afloat ({count}) expected")
    return array


_PARTICLE_ARRAYS = ("ids", "oil_mass_kg", "evaporated_share", "water_fraction", "age_s", "components_left")


class OilBudget:
    """Per-particle oil of one spill and the budget's compartments.

    Parameters
    ----------
    oil : Oil
        The oil spilled; every particle carries this oil.

    Notes
    -----
    The arrays :attr:`ids`, :attr:`oil_mass_kg`, :attr:`evaporated_share`,
    :attr:`water_fraction` and :attr:`age_s` list the particles afloat in
    increasing id order; arguments given per particle follow that order.
    """

    def __init__(self, oil: Oil) -> None:
        self.oil = oil
        self.ids = np.empty(0, dtype=np.int64)
        self.oil_mass_kg = np.empty(0)
        self.evaporated_share = np.empty(0)
        self.water_fraction = np.empty(0)
        self.age_s = np.empty(0)
        # Per particle, each pseudo-component's mass left per unit released, for an oil that evaporates so
        # (pelagrin_spill.oil.pseudo_components); no columns for an oil that follows an equation.
        self._evaporates_components = oil.evaporation_law == "components" and oil.components is not None
        width = len(oil.components.mass_fraction) if self._evaporates_components and oil.components else 0
        self.components_left = np.empty((0, width))
        self._released = 0.0
        self._evaporated = 0.0
        self._dispersed = 0.0
        self._stranded = 0.0
        self._refloated = 0.0
        self._off_map = 0.0
        self._last_id: int | None = None
        # The particles on the shore, in the order they stranded, as the afloat ones are kept.
        self.beached: dict[str, NDArray[Any]] = {
            name: getattr(self, name)[:0].copy() for name in _PARTICLE_ARRAYS}

    def release(self, ids: ArrayLike, oil_mass_kg: ArrayLike) -> None:
        """Add new particles, each with its mass of fresh oil (kg; one value for all or one per id).

        Raises ValueError for ids that are not increasing or not above every id
        already released, and for masses that are negative or not finite.
        """
        new_ids = np.asarray(ids, dtype=np.int64).reshape(-1)
        mass = _per_particle(oil_mass_kg, new_ids.size, "oil_mass_kg")
        if new_ids.size == 0:
            return
        if np.any(np.diff(new_ids) <= 0) or (self._last_id is not None and new_ids[0] <= self._last_id):
            raise ValueError("particle ids must increase and never repeat an id released before")
        if not np.all(np.isfinite(mass) & (mass >= 0.0)):
            raise ValueError("oil_mass_kg must be finite and not negative")
        self._last_id = int(new_ids[-1])
        self.ids = np.concatenate([self.ids, new_ids])
        self.oil_mass_kg = np.concatenate([self.oil_mass_kg, mass])
        self.evaporated_share = np.concatenate([self.evaporated_share, np.zeros(new_ids.size)])
        self.water_fraction = np.concatenate([self.water_fraction, np.zeros(new_ids.size)])
        self.age_s = np.concatenate([self.age_s, np.zeros(new_ids.size)])
        fresh = (self.oil.components.fresh(new_ids.size) if self._evaporates_components and self.oil.components
                 else np.empty((new_ids.size, 0)))
        self.components_left = np.concatenate([self.components_left, fresh])
        self._released += float(mass.sum())

    @property
    def last_id(self) -> int | None:
        """The highest id released so far (None before any)."""
        return self._last_id

    def step(
        self,
        dt_s: float,
        sea_temperature_c: ArrayLike,
        wind_speed_m_s: ArrayLike,
        thickness_m: ArrayLike,
    ) -> None:
        """Weather every particle afloat over ``dt_s`` seconds, then age it by ``dt_s``.

        Parameters
        ----------
        dt_s : float
            Length of the step, s.
        sea_temperature_c : float or array
            Sea surface temperature, degrees C.
        wind_speed_m_s : float or array
            Wind speed at 10 m, m/s.
        thickness_m : float or array
            Thickness of the slick each particle is part of, m (sets how much
            of its oil breaking waves reach).

        Evaporation first (the record's equation by the particle's age, or its pseudo-components), which
        thickens the oil left, then water uptake, then natural dispersion of
        the emulsion as it then is.
        """
        count = self.ids.size
        temperature = _per_particle_or_one(sea_temperature_c, count, "sea_temperature_c")
        wind = _per_particle_or_one(wind_speed_m_s, count, "wind_speed_m_s")
        thickness = _per_particle_or_one(thickness_m, count, "thickness_m")
        if count == 0:
            return
        oil = self.oil
        before = self.evaporated_share
        by_components = self._evaporates_components and oil.components is not None
        # Particles alike (one release in one wind) are weathered once; pseudo-components are per particle.
        runs = Alike(count, self.age_s, before, self.water_fraction, temperature, wind, thickness,
                     distinct=by_components)
        temperature_r, wind_r, thickness_r = runs.take(temperature), runs.take(wind), runs.take(thickness)
        before_r = runs.take(before)

        # Oil of one composition evaporates its lighter part: going from share
        # E0 to E1 of the released mass takes (E1 - E0) / (1 - E0) of what is left.
        if by_components and oil.components is not None:
            self.components_left = evaporate(oil.components, self.components_left, dt_s, temperature, wind,
                                             thickness, oil.density_kg_m3)
            after_r = np.maximum(before, 1.0 - self.components_left.sum(axis=1))
        else:
            after_r = evaporation_step(oil, before_r, runs.take(self.age_s), dt_s, temperature_r)
        left_before = 1.0 - before_r
        lost = np.divide(after_r - before_r, left_before, out=np.ones(np.shape(after_r)), where=left_before > 0.0)
        self._move(self.oil_mass_kg * runs.spread(np.minimum(lost, 1.0)), "_evaporated")

        water_r = water_fraction_step(
            runs.take(self.water_fraction), oil.max_water_fraction, wind_r, dt_s, after_r, oil.emulsion_onset
        )
        viscosity = self._emulsion_viscosity(temperature_r, after_r, water_r)
        density = emulsion_density(oil.density_kg_m3, water_r)
        dispersed = dispersed_fraction(wind_r, viscosity, density, thickness_r, dt_s)
        self.evaporated_share = runs.spread(after_r)
        self.water_fraction = runs.spread(water_r)
        self._move(self.oil_mass_kg * runs.spread(dispersed), "_dispersed")
        self.age_s = self.age_s + dt_s

    def emulsion_viscosity_mpa_s(self, temperature_c: ArrayLike = 15.0) -> NDArray[np.float64]:
        """Dynamic viscosity (mPa s) of each particle's emulsion in water at ``temperature_c``.

        The fresh oil's viscosity at that temperature, thickened by evaporation, then by water.
        """
        return self._emulsion_viscosity(temperature_c, self.evaporated_share, self.water_fraction)

    def _emulsion_viscosity(self, temperature_c: ArrayLike, evaporated: ArrayLike,
                            water: ArrayLike) -> NDArray[np.float64]:
        oil = self.oil
        weathered = evaporated_oil_viscosity(oil.viscosity_at(temperature_c), evaporated,
                                             oil.viscosity_evaporation_constant)
        return emulsion_viscosity(weathered, water)

    def _move(self, mass: NDArray[np.float64], compartment: str) -> None:
        # Take the mass from the particles and add exactly what they lost to the compartment.
        remaining = np.maximum(self.oil_mass_kg - mass, 0.0)
        setattr(self, compartment, getattr(self, compartment) + float((self.oil_mass_kg - remaining).sum()))
        self.oil_mass_kg = remaining

    def strand(self, ids: ArrayLike) -> NDArray[np.float64]:
        """Move these particles' oil to the beach, off the water, where it keeps its state until it floats off.

        Returns each particle's oil (kg), in the order of ``ids``, so that it can be laid on its coastal cell.
        """
        if np.size(ids) == 0:
            return np.zeros(0)
        total, masses, keep = self._remove(ids)
        for name in _PARTICLE_ARRAYS:
            self.beached[name] = np.concatenate([self.beached[name], getattr(self, name)[~keep]])
        self._keep(keep)
        self._stranded += total
        return masses

    def refloat(self, ids: ArrayLike, new_ids: ArrayLike) -> NDArray[np.float64]:
        """Put these beached particles (by the ids they stranded with) back on the water under ``new_ids``.

        ``new_ids`` increase and lie above every id released, as the simulator issues the particles put
        back. Each keeps its oil as it stranded. Returns each particle's oil (kg), in the order of ``ids``.
        """
        old = np.asarray(ids, dtype=np.int64).reshape(-1)
        new = np.asarray(new_ids, dtype=np.int64).reshape(-1)
        if old.size != new.size:
            raise ValueError(f"{old.size} beached ids and {new.size} new ids: one new id for each expected")
        if new.size == 0:
            return np.zeros(0)
        if np.any(np.diff(new) <= 0) or (self._last_id is not None and new[0] <= self._last_id):
            raise ValueError("particle ids must increase and never repeat an id released before")
        beached = self.beached["ids"]
        order = np.argsort(beached, kind="stable")
        where = order[np.minimum(np.searchsorted(beached, old, sorter=order), max(beached.size - 1, 0))]
        if beached.size == 0 or not np.array_equal(beached[where], old):
            raise KeyError("no particle beached with some of these ids")
        leaving = np.zeros(beached.size, dtype=bool)
        leaving[where] = True
        for name in _PARTICLE_ARRAYS[1:]:
            setattr(self, name, np.concatenate([getattr(self, name), self.beached[name][where]]))
        self.ids = np.concatenate([self.ids, new])
        self._last_id = int(new[-1])
        masses = self.beached["oil_mass_kg"][where]
        self._refloated += float(masses.sum())
        for name in _PARTICLE_ARRAYS:
            self.beached[name] = self.beached[name][~leaving]
        return np.asarray(masses, dtype=np.float64)

    def leave_map(self, ids: ArrayLike) -> None:
        """Move these particles' oil to the off-the-map compartment and drop them from the water."""
        if np.size(ids) == 0:
            return
        total, _, keep = self._remove(ids)
        self._keep(keep)
        self._off_map += total

    def _remove(self, ids: ArrayLike) -> tuple[float, NDArray[np.float64], NDArray[np.bool_]]:
        # The total (summed in id order), each particle's oil in the order of ``ids``, and which stay.
        wanted = np.asarray(ids, dtype=np.int64).reshape(-1)
        where = np.searchsorted(self.ids, wanted)
        inside = where < self.ids.size
        found = inside & (self.ids[np.where(inside, where, 0)] == wanted) if self.ids.size else inside
        if not np.all(found):
            raise KeyError(f"no particle afloat with id(s) {wanted[~found][:5].tolist()}")
        keep = np.ones(self.ids.size, dtype=bool)
        keep[where] = False
        masses = self.oil_mass_kg[where]
        total = float(self.oil_mass_kg[~keep].sum())
        return total, masses, keep

    def _keep(self, keep: NDArray[np.bool_]) -> None:
        for name in _PARTICLE_ARRAYS:
            setattr(self, name, getattr(self, name)[keep])

    def compartments(self) -> Compartments:
        """The mass (kg) in each compartment now."""
        return Compartments(
            released=self._released,
            afloat=float(self.oil_mass_kg.sum()),
            evaporated=self._evaporated,
            dispersed=self._dispersed,
            beached=float(self.beached["oil_mass_kg"].sum()),
            off_map=self._off_map,
            stranded=self._stranded,
            refloated=self._refloated,
        )
