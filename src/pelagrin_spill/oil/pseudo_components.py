"""Evaporation of an oil as pseudo-components, each by its vapour pressure, with the wind and the slick's thickness.

For a record with no measured evaporation equation the oil is the
pseudo-components that ``adios_db.computation.gnome_oil.make_gnome_oil``
makes of its distillation cuts and SARA fractions: a mass fraction, a
boiling point and a molecular weight each. Each evaporates from the slick's
surface as a component of an ideal mixture (Raoult's law; Stiver and Mackay
1984, the multi-component form of Jones 1997), so that per unit area

    dN_i/dt = -K x_i P_i(T) / (R T)

with x_i its mole fraction in the oil, P_i its vapour pressure and K the
mass-transfer coefficient of the wind U at 10 m (Mackay and Matsugu 1973,
with the constant of Buchanan and Hurford 1988, in the form the NOAA ADIOS
and GNOME technical documentation gives): K = 0.0025 U^0.78 m/s up to
10 m/s and 0.06 x 0.0025 U^2 above, the wind taken as at least 1 m/s (as
PyGNOME takes it: still air over the sea is never quite still). Per kg of
oil the slick's area is 1 / (rho h), h the slick's thickness (of the
emulsion, whose water covers its share of the surface: the oil's area per kg
stays 1 / (rho h)), so each component's mass m_i falls over a step dt as

    m_i(t + dt) = m_i(t) exp(-K P_i dt / (R T rho h sum_j f_j / M_j))

with f_j the oil's mass fractions and M_j the molecular weights at the
step's start: exact for the step's composition, stable for any step.

The vapour pressure follows from the boiling point T_b by the Antoine
equation with the constants of Thomson's rule (Lyman, Reehl and Rosenblatt
1990, Handbook of Chemical Property Estimation Methods, ch. 14):

    ln(P / P_atm) = dS_b (T_b - C2)^2 / (dZ_b R T_b) (1 / (T_b - C2) - 1 / (T - C2))

with dZ_b = 0.97, C2 = 0.19 T_b - 18 and dS_b = 8.75 + R ln T_b
(cal/mol/K, R = 1.987 cal/mol/K).

References: Stiver, W., Mackay, D. (1984), Evaporation rate of spills of
hydrocarbons and petroleum mixtures, Environ. Sci. Technol. 18, 834-840;
Jones, R.K. (1997), A simplified pseudo-component oil evaporation model,
Proc. 20th AMOP Technical Seminar, 43-61; Mackay, D., Matsugu, R.S. (1973),
Evaporation rates of liquid hydrocarbon spills on land and water, Can. J.
Chem. Eng. 51, 434-439; Buchanan, I., Hurford, N. (1988), Methods for
predicting the physical changes in oil spilt at sea, Oil Chem. Pollut. 4,
311-328.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike, NDArray

KELVIN = 273.15
GAS_CONSTANT = 8.314462618  # J/mol/K
_R_CAL = 1.987  # cal/mol/K, as Thomson's rule gives dS_b
_DZ_B = 0.97
ATMOSPHERE_PA = 101325.0


@dataclass(frozen=True)
class PseudoComponents:
    """An oil as pseudo-components: mass fractions (summing to 1), boiling points (K), molecular weights (kg/mol)."""

    mass_fraction: tuple[float, ...]
    boiling_point_k: tuple[float, ...]
    molecular_weight_kg_mol: tuple[float, ...]

    def fresh(self, count: int) -> NDArray[np.float64]:
        """The composition of ``count`` particles of fresh oil: each component's mass per unit released, (count, n)."""
        return np.tile(np.asarray(self.mass_fraction, dtype=np.float64), (count, 1))


def vapour_pressure_pa(boiling_point_k: ArrayLike, temperature_c: ArrayLike) -> NDArray[np.float64]:
    """Vapour pressure (Pa) of a component boiling at ``boiling_point_k`` at ``temperature_c`` (Antoine, Thomson)."""
    boiling = np.asarray(boiling_point_k, dtype=np.float64)
    temperature = np.asarray(temperature_c, dtype=np.float64) + KELVIN
    c2 = 0.19 * boiling - 18.0
    entropy = 8.75 + _R_CAL * np.log(boiling)
    exponent = entropy * (boiling - c2) ** 2 / (_DZ_B * _R_CAL * boiling) * (1.0 / (boiling - c2) - 1.0 / (temperature - c2))
    return np.asarray(ATMOSPHERE_PA * np.exp(exponent), dtype=np.float64)


def mass_transfer_m_s(wind_speed_m_s: ArrayLike) -> NDArray[np.float64]:
    """Mass-transfer coefficient (m/s) at a wind of ``wind_speed_m_s`` at 10 m."""
    wind = np.maximum(np.asarray(wind_speed_m_s, dtype=np.float64), 1.0)
    return np.asarray(np.where(wind <= 10.0, 0.0025 * wind**0.78, 0.06 * 0.0025 * wind**2), dtype=np.float64)


def evaporate(
    components: PseudoComponents, left: NDArray[np.float64], dt_s: float, temperature_c: ArrayLike,
    wind_speed_m_s: ArrayLike, thickness_m: ArrayLike, density_kg_m3: float,
) -> NDArray[np.float64]:
    """Each particle's components left after a step of ``dt_s`` seconds.

    ``left`` (particles x components) is each component's mass still in the particle per unit of the mass it
    was released with, as if evaporation alone had taken oil (the other processes take oil of the particle's
    composition and leave it as it is); its rows sum to 1 less the share evaporated.
    """
    count = left.shape[0]
    temperature = np.broadcast_to(np.asarray(temperature_c, dtype=np.float64), (count,))
    boiling = np.asarray(components.boiling_point_k)
    if count and np.all(temperature == temperature[0]):
        # One sea temperature, as a run has: one row of vapour pressures for all.
        pressure = vapour_pressure_pa(boiling, temperature[0])[None, :]
        kelvin = np.full((count, 1), temperature[0] + KELVIN)
    else:
        pressure = vapour_pressure_pa(boiling[None, :], temperature[:, None])
        kelvin = temperature[:, None] + KELVIN
    total = left.sum(axis=1, keepdims=True)
    moles_per_kg = np.divide(left, np.asarray(components.molecular_weight_kg_mol)[None, :]).sum(axis=1, keepdims=True)
    moles_per_kg = np.divide(moles_per_kg, total, out=np.ones_like(total), where=total > 0.0)
    wind = np.broadcast_to(mass_transfer_m_s(wind_speed_m_s), (count,))[:, None]
    thickness = np.broadcast_to(np.asarray(thickness_m, dtype=np.float64), (count,))[:, None]
    rate = wind * pressure * dt_s / (GAS_CONSTANT * kelvin * density_kg_m3 * thickness * moles_per_kg)
    return np.asarray(left * np.exp(-rate), dtype=np.float64)
