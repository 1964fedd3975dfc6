"""A slick's area as it spreads: Fay's gravity-viscous regime, up to the thickness where spreading stops.

Oil spread on calm water under its own weight, held back by the water's
viscosity, covers (Fay 1971, the gravity-viscous regime)

    A(t) = pi k2^2 (Delta g V^2 t^1.5 / nu_w^0.5)^(1/3),

V the slick's volume, Delta = (rho_w - rho_oil) / rho_w, nu_w = 1.0e-6 m^2/s
the water's kinematic viscosity and k2 = 1.45, the constant Fay found
(these are the constants PyGNOME's documentation gives for this regime). It
stops once the slick is as thin as the oil's viscosity lets it go: 0.01 mm
for oils thinner than 1 cSt, 0.1 mm for those of 100 cSt and more, linearly
in viscosity between (the thickness limit of the peer model PyGNOME's
gravity-viscous spreading, read at the sea's temperature for the fresh oil).
The area depends on the slick, not on the map: a particle's patch is this
slick's thickness.

References: Fay, J.A. (1971), Physical processes in the spread of oil on a
water surface, Proc. Joint Conf. Prevention and Control of Oil Spills,
463-467; NOAA, PyGNOME (weatherers/spreading.py, FayGravityViscous).
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike, NDArray

from pelagrin_spill.oil.emulsification import SEA_WATER_DENSITY_KG_M3
from pelagrin_spill.oil.waves import GRAVITY_M_S2

FAY_K2 = 1.45
WATER_KINEMATIC_VISCOSITY_M2_S = 1.0e-6
# Terminal thickness (m) at the two ends of the oil's kinematic viscosity (cSt), linear in viscosity between.
THINNEST_M, THINNEST_BELOW_CST = 1.0e-5, 1.0
THICKEST_M, THICKEST_ABOVE_CST = 1.0e-4, 100.0


def fay_area(volume_m3: float, oil_density_kg_m3: float, age_s: ArrayLike) -> NDArray[np.float64]:
    """Area (m^2) a slick of ``volume_m3`` covers after ``age_s`` seconds of gravity-viscous spreading."""
    delta = max(SEA_WATER_DENSITY_KG_M3 - oil_density_kg_m3, 0.0) / SEA_WATER_DENSITY_KG_M3
    t = np.maximum(np.asarray(age_s, dtype=np.float64), 0.0)
    inner = delta * GRAVITY_M_S2 * volume_m3**2 * t**1.5 / math.sqrt(WATER_KINEMATIC_VISCOSITY_M2_S)
    return np.asarray(math.pi * FAY_K2**2 * np.cbrt(inner), dtype=np.float64)


def terminal_thickness(kinematic_viscosity_cst: ArrayLike) -> NDArray[np.float64]:
    """Thickness (m) at which a slick of this oil stops spreading."""
    nu = np.asarray(kinematic_viscosity_cst, dtype=np.float64)
    share = np.clip((nu - THINNEST_BELOW_CST) / (THICKEST_ABOVE_CST - THINNEST_BELOW_CST), 0.0, 1.0)
    return np.asarray(THINNEST_M + (THICKEST_M - THINNEST_M) * share, dtype=np.float64)


def slick_thickness(
    volume_m3: float, oil_density_kg_m3: float, age_s: ArrayLike, kinematic_viscosity_cst: ArrayLike
) -> NDArray[np.float64]:
    """Thickness (m) of a slick of ``volume_m3`` (its emulsion now) ``age_s`` seconds after it was spilled.

    Fay's area for the volume afloat now (what evaporated and dispersed no
    longer holds the slick up; the water taken up does), and never thinner
    than the oil's terminal thickness.
    """
    area = np.maximum(fay_area(volume_m3, oil_density_kg_m3, age_s), 1e-300)
    return np.asarray(np.maximum(volume_m3 / area, terminal_thickness(kinematic_viscosity_cst)), dtype=np.float64)
