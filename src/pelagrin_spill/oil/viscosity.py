"""The oil's viscosity: at the sea's temperature, and as it evaporates.

At a temperature: ASTM D341 (the Walther relation the industry's viscosity
charts are drawn on), ``log10 log10(nu + 0.7) = A - B log10 T``, nu the
kinematic viscosity in cSt and T in kelvin: on the chart's axes the
viscosity runs straight between two measured temperatures, so the viscosity
at the sea's temperature is read on the segment between the two measurements
that bracket it, and on the nearest end segment outside them, as the
standard's charts are extended.

As it evaporates: Mackay et al. (1980) fitted the rise of an evaporating
oil's viscosity with

    mu = mu0 exp(C4 F),

mu0 the fresh oil's viscosity, F the share of its mass evaporated and C4 a
constant of the oil, from about 1 for light products to 10 for heavy oils.
The water the oil then takes up raises the viscosity further (Mooney's law in
:mod:`pelagrin_spill.oil.emulsification`), from this value, not the fresh one.

References: ASTM D341-20, Standard practice for viscosity-temperature
equations and charts for liquid petroleum or hydrocarbon products, ASTM
International; Mackay, D., Buist, I., Mascarenhas, R., Paterson, S. (1980),
Oil spill processes and models, Environment Canada report EE-8, Ottawa.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

KELVIN = 273.15
# ASTM D341's offset: below about 2 cSt the standard's later terms matter, which a few tenths of a cSt leave out.
_D341_OFFSET_CST = 0.7


def astm_d341_viscosity(
    temperatures_c: Sequence[float], viscosities_cst: Sequence[float], temperature_c: ArrayLike
) -> NDArray[np.float64]:
    """Kinematic viscosity (cSt) at ``temperature_c`` on the ASTM D341 line through the measured points.

    One temperature gives no slope: the viscosity is then its (mean) value at every temperature.
    """
    order = np.argsort(np.asarray(temperatures_c, dtype=np.float64), kind="stable")
    log_t = np.log10(np.asarray(temperatures_c, dtype=np.float64)[order] + KELVIN)
    walther = np.log10(np.log10(np.asarray(viscosities_cst, dtype=np.float64)[order] + _D341_OFFSET_CST))
    at = np.log10(np.asarray(temperature_c, dtype=np.float64) + KELVIN)
    if np.ptp(log_t) == 0.0:
        return np.asarray(np.full_like(at, float(np.mean(viscosities_cst))), dtype=np.float64)
    # One point per temperature: repeated measurements (other shear rates, replicates) are averaged.
    log_t, where = np.unique(log_t, return_inverse=True)
    walther = np.bincount(where, weights=walther) / np.bincount(where)
    segment = np.clip(np.searchsorted(log_t, at) - 1, 0, log_t.size - 2)
    slope = (walther[segment + 1] - walther[segment]) / (log_t[segment + 1] - log_t[segment])
    line = walther[segment] + slope * (at - log_t[segment])
    return np.asarray(10.0 ** (10.0**line) - _D341_OFFSET_CST, dtype=np.float64)


def evaporated_oil_viscosity(
    fresh_viscosity_mpa_s: ArrayLike, evaporated_share: ArrayLike, constant: float
) -> NDArray[np.float64]:
    """Dynamic viscosity (mPa s) of the oil once ``evaporated_share`` (0 to 1) of it has gone, C4 = ``constant``."""
    share = np.asarray(evaporated_share, dtype=np.float64)
    return np.asarray(np.asarray(fresh_viscosity_mpa_s, dtype=np.float64) * np.exp(constant * share), dtype=np.float64)
