"""An oil from its ADIOS Oil Database record: what weathering needs, read with NOAA's ``adios_db``.

From the record (``adios_db`` reads it and fills in what it estimates):

- density at 15 C (``adios_db``'s density at a temperature);
- the fresh oil's kinematic viscosities and their temperatures, as
  ``adios_db.computation.gnome_oil.make_gnome_oil`` lists them (measured,
  with a second one estimated when the record has one only), from which
  :mod:`~pelagrin_spill.oil.viscosity` reads the viscosity at the sea's
  temperature on the ASTM D341 line;
- C4 of Mackay et al. (1980) fitted to the record's weathered samples (their
  dynamic viscosity at 15 C against the share evaporated, a least-squares
  line through the fresh oil's); without weathered samples, 1 for distillates
  and 10 for other oils, the ends of the range Mackay et al. give;
- the evaporation equation the record measured (Environment Canada's
  ``(a + b T) ln t``, ``(a + b T) sqrt t`` or ``a + b ln(t + c)``, t in
  minutes); without one, Fingas's (2004) estimate from the share distilled
  at 180 C, D: ``(0.165 D + 0.045 (T - 15)) ln t`` for crudes and heavy
  products, and ``(0.0254 D + 0.01 (T - 15)) sqrt t`` for diesel-like
  distillates (most of which boils above 180 C). Against the 35 records that
  have both a measured equation and what the estimate needs, at 15 C, it is
  off by 8 percentage points on average after 6 h and 14 after 48 h: within
  5 points for 11 of the 17 crudes measured with the ln law, but it takes
  diluted bitumens and some offshore crudes for far more volatile than they are;
- the pseudo-components ``make_gnome_oil`` makes of the record (mass
  fractions, boiling points, molecular weights), by which the oil can
  evaporate instead (:meth:`~pelagrin_spill.oil.table.Oil.evaporating_components`,
  :mod:`~pelagrin_spill.oil.pseudo_components`): against the same records'
  equations it is further off than Fingas's estimate (the docs' oil page),
  so the estimate stays the default;
- the emulsion's largest water content and its onset, the share evaporated
  at which the oil first holds water (stable, mesostable or entrained water
  in the record's emulsion tests); without tests, the estimates of
  ``make_gnome_oil`` (``emulsion_water_fraction_max`` and
  ``bullwinkle_fraction``).

References: Fingas, M.F. (2004), Modeling evaporation using models that are
not boundary-layer regulated, J. Hazard. Mater. 107, 27-36 (eqs. 2 and 3);
Mackay, D., Buist, I., Mascarenhas, R., Paterson, S. (1980), Oil spill
processes and models, Environment Canada report EE-8.
"""

from __future__ import annotations

import math
import warnings
from typing import Any

import numpy as np

from pelagrin_spill.oil.pseudo_components import PseudoComponents
from pelagrin_spill.oil.table import EvaporationLaw, Oil, OilSources
from pelagrin_spill.oil.viscosity import KELVIN

DISTILLATES = ("Distillate Fuel Oil", "Condensate", "Solvent", "Refined Product NOS")
LIGHT_C4, HEAVY_C4 = 1.0, 10.0
# A water state that holds the water in the record's emulsion tests (an unstable one sheds it within hours).
_HOLDS_WATER = ("Stable", "Mesostable", "Entrained")
_DISTILLED_AT_K = 180.0 + KELVIN


class RecordError(ValueError):
    """A record from which no oil for weathering can be made; the message says why."""


def oil_from_record(data: dict[str, Any], key: str | None = None) -> Oil:
    """The oil an ADIOS record (its JSON, as a dict) describes; ``key`` names it (default its ADIOS id)."""
    from adios_db.computation.gnome_oil import make_gnome_oil
    from adios_db.computation.physical_properties import Density
    from adios_db.models.oil.oil import Oil as AdiosOil

    oil_id = str(data.get("oil_id", ""))
    label = f"ADIOS record {oil_id or '(no id)'}"
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            adios = AdiosOil.from_py_json(data)
            gnome = make_gnome_oil(adios)
            density = float(Density(adios).at_temp(15.0 + KELVIN))
    except Exception as error:  # adios_db raises whatever its computations meet
        raise RecordError(f"{label}: adios_db cannot make a weathering oil of it: {error}") from None
    metadata = data.get("metadata", {})
    product = str(metadata.get("product_type") or "")
    points = tuple(
        (float(t) - KELVIN, float(nu) * 1e6) for nu, t in sorted(zip(gnome["kvis"], gnome["kvis_ref_temps"]), key=lambda p: p[1])
    )
    viscosity_15 = float(_probe(density, points).viscosity_at(15.0))
    law, a, b, c, evaporation_source = _evaporation(data, gnome, product)
    c4, c4_source = _viscosity_constant(data, product)
    onset, water, water_source = _emulsion(data, gnome)
    source = f"adios: {oil_id}"
    return Oil(
        key=key or oil_id,
        name=str(metadata.get("name") or oil_id),
        category=product,
        density_kg_m3=density,
        viscosity_mpa_s=viscosity_15,
        evaporation_law=law,
        evaporation_a=a,
        evaporation_b=b,
        max_water_fraction=water,
        sources=OilSources(
            density=f"{source}, density at 15 C",
            viscosity=f"{source}, viscosities at {', '.join(f'{t:g}' for t, _ in points)} C",
            evaporation=f"{source}, {evaporation_source}",
            water=f"{source}, {water_source}",
            viscosity_evaporation=f"{source}, {c4_source}",
        ),
        viscosity_evaporation_constant=c4,
        viscosity_points=points,
        emulsion_onset=onset,
        evaporation_c=c,
        adios_id=oil_id,
        components=PseudoComponents(
            tuple(float(f) for f in gnome["mass_fraction"]),
            tuple(float(t) for t in gnome["boiling_point"]),
            tuple(float(m) / 1000.0 for m in gnome["molecular_weight"]),  # g/mol in adios_db
        ),
    )


def _probe(density: float, points: tuple[tuple[float, float], ...]) -> Oil:
    # An oil that holds only what the viscosity at a temperature needs.
    return Oil("probe", "probe", "", density, 0.0, "ln", 0.0, 0.0, 0.0, OilSources("", "", "", ""), viscosity_points=points)


def _evaporation(data: dict[str, Any], gnome: dict[str, Any], product: str) -> tuple[EvaporationLaw, float, float, float, str]:
    fresh = data["sub_samples"][0]
    test = fresh.get("environmental_behavior", {}).get("ests_evaporation_test") or {}
    if "a_for_ev_a_b_ln_t_c" in test:
        a, b, c = (float(test[f"{k}_for_ev_a_b_ln_t_c"]) for k in "abc")
        return "ln_c", a, b, c, "measured evaporation a + b ln(t + c)"
    for law in ("ln", "sqrt"):
        if f"a_for_ev_a_b_{law}_t" in test:
            a, b = float(test[f"a_for_ev_a_b_{law}_t"]), float(test[f"b_for_ev_a_b_{law}_t"])
            # Fingas's temperature terms are positive (a warmer sea evaporates more); one record's sign is a slip.
            return law, a, abs(b), 0.0, f"measured evaporation (a + b T) {law} t"
    distilled = 100.0 * _distilled_at_180(data, gnome)
    if product in DISTILLATES and distilled < 50.0:
        return "sqrt", 0.0254 * distilled - 0.15, 0.01, 0.0, f"{distilled:.1f} % distilled at 180 C (Fingas 2004, sqrt t)"
    return "ln", 0.165 * distilled - 0.675, 0.045, 0.0, f"{distilled:.1f} % distilled at 180 C (Fingas 2004, ln t)"


def _distilled_at_180(data: dict[str, Any], gnome: dict[str, Any]) -> float:
    # The record's distillation cuts, else the pseudo-components' cumulative mass by boiling point, read at 180 C.
    from adios_db.computation.physical_properties import get_distillation_cuts
    from adios_db.models.oil.oil import Oil as AdiosOil

    cuts = [(f, t) for f, t in get_distillation_cuts(AdiosOil.from_py_json(data), units="fraction", temp_units="K")
            if f is not None and t is not None]
    if len(cuts) >= 2:
        fractions, temperatures = np.array(sorted(cuts, key=lambda cut: cut[1])).T
        return float(np.interp(_DISTILLED_AT_K, temperatures, fractions, left=0.0))
    boiling = np.asarray(gnome["boiling_point"], dtype=np.float64)
    order = np.argsort(boiling)
    cumulative = np.cumsum(np.asarray(gnome["mass_fraction"], dtype=np.float64)[order])
    return float(np.interp(_DISTILLED_AT_K, boiling[order], cumulative, left=0.0))


def _fraction_evaporated(sample: dict[str, Any]) -> float | None:
    value = sample.get("metadata", {}).get("fraction_evaporated", {})
    if value.get("value") is None:
        return None
    return float(value["value"]) / (100.0 if value.get("unit") == "%" else 1.0)


def _viscosity_at_15(sample: dict[str, Any]) -> float | None:
    for entry in sample.get("physical_properties", {}).get("dynamic_viscosities", []):
        temperature, viscosity = entry.get("ref_temp", {}), entry.get("viscosity", {})
        if temperature.get("value") == 15.0 and temperature.get("unit") == "C" and viscosity.get("value"):
            scale = {"mPa.s": 1.0, "cP": 1.0, "Pa.s": 1000.0}.get(viscosity.get("unit"))
            if scale is not None:
                return float(viscosity["value"]) * scale
    return None


def _viscosity_constant(data: dict[str, Any], product: str) -> tuple[float, str]:
    samples = data["sub_samples"]
    fresh = _viscosity_at_15(samples[0])
    pairs = []
    for sample in samples[1:]:
        share, viscosity = _fraction_evaporated(sample), _viscosity_at_15(sample)
        if fresh and share and viscosity and share > 0.0:
            pairs.append((share, math.log(viscosity / fresh)))
    if pairs:
        shares, logs = np.array(pairs).T
        c4 = max(float(np.dot(shares, logs) / np.dot(shares, shares)), 0.0)
        return c4, f"C4 {c4:.2f} fitted to {len(pairs)} weathered samples' viscosity at 15 C"
    if product in DISTILLATES:
        return LIGHT_C4, "C4 1 for distillates (Mackay et al. 1980)"
    return HEAVY_C4, "C4 10 for crude and residual oils (Mackay et al. 1980)"


def _emulsion(data: dict[str, Any], gnome: dict[str, Any]) -> tuple[float, float, str]:
    onset: float | None = None
    most = 0.0
    tested = False
    for sample in data["sub_samples"]:
        share = _fraction_evaporated(sample)
        for test in sample.get("environmental_behavior", {}).get("emulsions", []):
            water = test.get("water_content", {})
            if water.get("value") is None:
                continue
            tested = True
            # NOAA's older records give the water content without the state.
            if test.get("visual_stability") in (*_HOLDS_WATER, None) and float(water["value"]) > 0.0:
                fraction = float(water["value"]) / (100.0 if water.get("unit") == "%" else 1.0)
                most = max(most, fraction)
                if share is not None and (onset is None or share < onset):
                    onset = share
    if tested:
        if onset is None:
            return 1.0, 0.0, "no emulsion test holds water"
        return onset, most, f"emulsion tests: water from {100 * onset:.1f} % evaporated, at most {100 * most:.0f} %"
    water = float(gnome.get("emulsion_water_fraction_max") or 0.0)
    estimated = gnome.get("bullwinkle_fraction")
    onset = 1.0 if estimated is None else float(estimated)
    return onset, water, "adios_db's estimates of the emulsion's onset and water content"
