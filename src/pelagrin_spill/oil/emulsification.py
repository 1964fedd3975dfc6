"""Emulsification: oil taking up sea water, which grows its volume and viscosity.

Water uptake follows the rate law of Mackay et al. (1980),

    dY/dt = K_A (1 + U)^2 (1 - Y / Y_max),

Y the water fraction of the emulsion, U the wind speed at 10 m in m/s,
K_A = 2.0e-6 s^-1 and Y_max the oil's largest water content. With the wind
constant over a step the law integrates exactly,

    Y(t + dt) = Y_max - (Y_max - Y(t)) exp(-K_A (1 + U)^2 dt / Y_max),

so the water fraction approaches Y_max and never overshoots it, whatever the
step. Two conditions hold it back. The oil takes up water only once it has
lost the share the oil's record gives to evaporation (fresh Alaska North
Slope holds no water until about a third of it has gone; Fingas and
Fieldhouse 2004 trace the onset to the resins and asphaltenes evaporation
concentrates). And the rate law describes water mixed in by breaking crests,
which a sea below Beaufort force 3 has none of: below 3.4 m/s (the force's
lower edge, where "crests begin to break"; WMO Manual on Marine
Meteorological Services, the Beaufort scale) no water is taken up. The emulsion's viscosity follows Mooney (1951) with the constant Mackay
et al. (1980) fitted to mousse: mu = mu_oil exp(2.5 Y / (1 - 0.65 Y)).

References: Fingas, M., Fieldhouse, B. (2004), Formation of water-in-oil
emulsions and application to oil spill modelling, J. Hazard. Mater. 107,
37-50; Mackay, D., Buist, I., Mascarenhas, R., Paterson, S. (1980), Oil
spill processes and models, Environment Canada report EE-8, Ottawa; Mooney, M.
(1951), The viscosity of a concentrated suspension of spherical particles,
J. Colloid Sci. 6, 162-170.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray

# Mackay et al. (1980), water uptake rate constant K_A, in s^-1 per (m/s)^2.
WATER_UPTAKE_RATE = 2.0e-6
# Mooney (1951): ln(mu / mu_oil) = 2.5 Y / (1 - K_M Y); K_M = 0.65 for water-in-oil mousse (Mackay et al. 1980).
MOONEY_CONSTANT = 0.65
SEA_WATER_DENSITY_KG_M3 = 1025.0
# The lower edge of Beaufort force 3 (m/s), the weakest wind whose waves' crests break.
EMULSIFYING_WIND_M_S = 3.4


def water_fraction_step(
    water_fraction: ArrayLike,
    max_water_fraction: float,
    wind_speed_m_s: ArrayLike,
    dt_s: float,
    evaporated_share: ArrayLike = 1.0,
    onset: float = 0.0,
) -> NDArray[np.float64]:
    """Water fraction of the emulsion after ``dt_s`` seconds in a wind of ``wind_speed_m_s`` at 10 m.

    The exact solution over the step of Mackay et al.'s (1980) rate law
    (module docstring); an oil whose ``max_water_fraction`` is 0 takes up no
    water, and none is taken up below ``EMULSIFYING_WIND_M_S`` or while the
    share evaporated is below the oil's ``onset``.
    """
    y = np.asarray(water_fraction, dtype=np.float64)
    if max_water_fraction <= 0.0:
        return np.zeros_like(y)
    wind = np.asarray(wind_speed_m_s, dtype=np.float64)
    taking = (wind >= EMULSIFYING_WIND_M_S) & (np.asarray(evaporated_share, dtype=np.float64) >= onset)
    rate = np.where(taking, WATER_UPTAKE_RATE * (1.0 + wind) ** 2, 0.0)
    decay = np.exp(-rate * dt_s / max_water_fraction)
    room = np.maximum(max_water_fraction - y, 0.0)
    return np.asarray(max_water_fraction - room * decay, dtype=np.float64)


def emulsion_viscosity(oil_viscosity_mpa_s: ArrayLike, water_fraction: ArrayLike) -> NDArray[np.float64]:
    """Dynamic viscosity (mPa s) of the emulsion: Mooney (1951), eq. for the relative viscosity."""
    y = np.asarray(water_fraction, dtype=np.float64)
    factor = np.exp(2.5 * y / (1.0 - MOONEY_CONSTANT * y))
    return np.asarray(np.asarray(oil_viscosity_mpa_s, dtype=np.float64) * factor, dtype=np.float64)


def emulsion_density(oil_density_kg_m3: float, water_fraction: ArrayLike) -> NDArray[np.float64]:
    """Density (kg/m^3) of the emulsion, the volume-weighted mean of oil and sea water."""
    y = np.asarray(water_fraction, dtype=np.float64)
    return np.asarray(y * SEA_WATER_DENSITY_KG_M3 + (1.0 - y) * oil_density_kg_m3, dtype=np.float64)


def emulsion_volume(oil_mass_kg: ArrayLike, oil_density_kg_m3: float, water_fraction: ArrayLike) -> NDArray[np.float64]:
    """Volume (m^3) of the emulsion that ``oil_mass_kg`` of oil forms at this water fraction."""
    y = np.asarray(water_fraction, dtype=np.float64)
    return np.asarray(np.asarray(oil_mass_kg, dtype=np.float64) / oil_density_kg_m3 / (1.0 - y), dtype=np.float64)
