"""The pseudo-component evaporation against the records' measured equations.

For every shipped ADIOS record that holds both Environment Canada's measured
evaporation equation and distillation cuts (from which ``adios_db`` makes the
pseudo-components), the share evaporated at 1, 6, 24, 48 and 72 h at 15 C
by the equation and by the oil's pseudo-components evaporating by their
vapour pressure (``Oil.evaporating_components``) in a slick of 1,000 m^3
spreading as Fay's regime gives, under a 5 m/s wind, in half-hour steps.
Prints one row per record (equation / pseudo-components, percent) and the
mean and mean absolute difference at each time.

    python examples/oil/pseudo_components_check.py            # every such record
    python examples/oil/pseudo_components_check.py EC02713 ... # these only
"""

from __future__ import annotations

import sys
import warnings

import numpy as np

from pelagrin_spill.oil import OilBudget, oil_named
from pelagrin_spill.oil.adios_oil import RecordError
from pelagrin_spill.oil.evaporation import evaporated_fraction
from pelagrin_spill.oil.records import record, record_names
from pelagrin_spill.oil.spreading import slick_thickness

HOURS = (1, 6, 24, 48, 72)
TEMPERATURE_C, WIND_M_S, VOLUME_M3, STEP_S = 15.0, 5.0, 1000.0, 1800.0


def checked_records() -> list[str]:
    """Records with a measured equation and at least two distillation cuts."""
    found = []
    for oil_id in record_names():
        fresh = record(oil_id)["sub_samples"][0]
        equation = fresh.get("environmental_behavior", {}).get("ests_evaporation_test")
        cuts = fresh.get("distillation_data", {}).get("cuts", [])
        if equation and len(cuts) >= 2:
            found.append(oil_id)
    return found


def shares(oil_id: str) -> tuple[str, list[float], list[float]]:
    """The record's name, and its evaporated percent at HOURS by its equation and by its pseudo-components."""
    oil = oil_named(oil_id)
    measured = [100.0 * float(evaporated_fraction(oil, hour * 3600.0, TEMPERATURE_C)) for hour in HOURS]
    budget = OilBudget(oil.evaporating_components())
    budget.release([0], 1.0)
    fresh_cst = float(oil.viscosity_at(TEMPERATURE_C)) / oil.density_kg_m3 * 1000.0
    modelled = []
    for step in range(round(HOURS[-1] * 3600.0 / STEP_S)):
        afloat = VOLUME_M3 * float(budget.oil_mass_kg[0])
        thickness = slick_thickness(afloat, oil.density_kg_m3, (step + 0.5) * STEP_S, fresh_cst)
        budget.step(STEP_S, TEMPERATURE_C, WIND_M_S, thickness)
        if (step + 1) * STEP_S / 3600.0 in HOURS:
            modelled.append(100.0 * float(budget.evaporated_share[0]))
    return oil.name, measured, modelled


def main(ids: list[str]) -> None:
    rows = []
    print(f"{'record':<9} {'name':<32} " + " ".join(f"{f'{hour} h eq./pc.':>13}" for hour in HOURS))
    for oil_id in ids:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                name, measured, modelled = shares(oil_id)
        except RecordError:
            continue  # adios_db makes no weathering oil of it (the oil page says which and why)
        rows.append((measured, modelled))
        print(f"{oil_id:<9} {name[:32]:<32} " + " ".join(f"{m:5.1f} / {p:5.1f}" for m, p in zip(measured, modelled)))
    difference = np.array([np.subtract(p, m) for m, p in rows])
    print(f"{len(rows)} records; pseudo-components less equation, percentage points:")
    print("  mean:          " + " ".join(f"{hour} h {value:+5.1f}" for hour, value in zip(HOURS, difference.mean(0))))
    print("  mean absolute: " + " ".join(f"{hour} h {value:5.1f}" for hour, value in zip(HOURS, np.abs(difference).mean(0))))


if __name__ == "__main__":
    main(sys.argv[1:] or checked_records())
