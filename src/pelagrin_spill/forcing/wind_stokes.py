"""The surface Stokes drift of a fully developed sea, estimated from the wind when no wave file gives it.

The sea is taken as fully developed under the wind (unlimited fetch and
duration), in deep water, with the Pierson-Moskowitz spectrum
(Pierson and Moskowitz 1964, J. Geophys. Res. 69(24), 5181-5190):

    S(w) = alpha g^2 w^-5 exp(-beta (w0 / w)^4),  w0 = g / U19.5,
    alpha = 8.1e-3, beta = 0.74,

U19.5 being the wind at 19.5 m, the height of the ships' anemometers the
spectrum was fitted to. The deep-water surface Stokes drift of a spectrum of
waves all going downwind (Kenyon 1969, J. Geophys. Res. 74(28), 6991-6994)
is (2 / g) times the integral of w^3 S(w) dw; for this spectrum the integral
is closed (put t = 1 / w: it becomes Gamma(5/4) (beta w0^4)^(-1/4)), so

    Us = 2 alpha Gamma(5/4) beta^(-1/4) U19.5,

about 1.6 % of the wind: a fixed share of the wind, along it. The wind is
given at 10 m; the ratio U19.5 / U10 = 1.026 is the neutral logarithmic
profile's that Pierson and Moskowitz used to refer their winds to 19.5 m.

A spread of directions lowers the drift a little, and a young sea (short
fetch, a wind that just rose) has less of it; seas with swell have more.
A wind factor fitted without Stokes drift already holds some of it: a
drifter study found 1.8 % with Stokes drift and 2.3 % without, so lower the
wind factor when this estimate is switched on.
"""

from __future__ import annotations

import math

PHILLIPS_ALPHA = 8.1e-3
PM_BETA = 0.74
WIND_19_5_PER_10 = 1.026

# Surface Stokes drift per unit of the 10 m wind, along the wind.
STOKES_PER_WIND = 2.0 * PHILLIPS_ALPHA * math.gamma(1.25) * PM_BETA**-0.25 * WIND_19_5_PER_10

DESCRIPTION = f"Stokes drift from the wind ({100.0 * STOKES_PER_WIND:.2f}% of it, a fully developed sea)"
