"""The shipped ADIOS records: found by id and by name, and every measured evaporation equation met in a budget."""

import json
import math
import re

import numpy as np
import pytest

from pelagrin_spill.oil import OilBudget, oil_named
from pelagrin_spill.oil.adios_oil import RecordError
from pelagrin_spill.oil.records import find_record, record, record_names
from pelagrin_spill.oil.spilled import chosen_oil

HOURS = (1, 6, 24, 48, 72)


def measured_equations():
    """Every shipped record whose fresh sample holds Environment Canada's evaporation equation."""
    found = []
    for oil_id in record_names():
        if not oil_id.startswith("EC"):
            continue
        test = record(oil_id)["sub_samples"][0].get("environmental_behavior", {}).get("ests_evaporation_test")
        if test:
            found.append((oil_id, test))
    return found


EQUATIONS = measured_equations()
# Three of them lack what a weathering oil needs, and adios_db refuses them: no viscosity (the Deepwater Horizon
# riser sample), no density (Mississippi Canyon Block 807 [2002]), and distillation that does not reach the
# whole of a residual fuel (IFO 120).
REFUSED = {"EC01598": "at least one viscosity", "EC00647": "no data", "EC01954": "Fraction recovered less than 1"}
USABLE = [(oil_id, test) for oil_id, test in EQUATIONS if oil_id not in REFUSED]


def measured_percent(test, minutes, temperature):
    """The record's equation as measured, t in minutes; Fingas's temperature terms are positive (one record's is
    printed with a minus, which would make a warm sea evaporate less)."""
    if "c_for_ev_a_b_ln_t_c" in test:
        return test["a_for_ev_a_b_ln_t_c"] + test["b_for_ev_a_b_ln_t_c"] * math.log(minutes + test["c_for_ev_a_b_ln_t_c"])
    law = "ln" if "a_for_ev_a_b_ln_t" in test else "sqrt"
    slope = test[f"a_for_ev_a_b_{law}_t"] + abs(test[f"b_for_ev_a_b_{law}_t"]) * temperature
    return max(slope, 0.0) * (math.log(minutes) if law == "ln" else math.sqrt(minutes))


def test_the_records_hold_38_measured_evaporation_equations():
    assert len(record_names()) == 1446 and len(EQUATIONS) == 38


@pytest.mark.parametrize(("oil_id", "reason"), REFUSED.items())
def test_a_record_without_what_weathering_needs_is_refused_saying_why(oil_id, reason):
    with pytest.raises(RecordError, match=f"ADIOS record {oil_id}: adios_db cannot make a weathering oil of it: .*{reason}"):
        oil_named(oil_id)


@pytest.mark.parametrize(("oil_id", "test"), USABLE, ids=[oil_id for oil_id, _ in USABLE])
def test_a_budget_evaporates_as_the_records_equation_within_a_percentage_point(oil_id, test):
    budget = OilBudget(oil_named(oil_id))
    budget.release([1], 1000.0)
    for hour in range(1, HOURS[-1] + 1):
        budget.step(3600.0, 15.0, 0.0, 1e-3)
        if hour in HOURS:
            parts = budget.compartments()
            assert abs(parts.afloat + parts.evaporated - parts.released) < 1e-9
            expected = min(max(measured_percent(test, 60.0 * hour, 15.0), 0.0), 100.0)
            assert 100.0 * parts.evaporated / parts.released == pytest.approx(expected, abs=1.0), hour


@pytest.mark.parametrize(
    ("text", "oil_id"),
    [("EC02713", "EC02713"), ("ec02713", "EC02713"), ("Alaska North Slope [2015]", "EC02713"),
     ("alaska north slope [2015]", "EC02713"), ("Gail Well E019", "EC01467"), ("well e019", "EC01467")],
)
def test_an_oil_is_found_by_its_id_its_name_or_a_part_only_it_holds(text, oil_id):
    assert find_record(text) == oil_id
    assert oil_named(text).adios_id == oil_id


@pytest.mark.parametrize(
    ("text", "message"),
    [("north slope [20", r"^5 records hold 'north slope \[20': Alaska North Slope \[2002\] \(EC00507\), .*$"),
     ("slope crude 2015", r"^no ADIOS record named 'slope crude 2015'; the closest are .*\(\w\w\d{5}\).*$")],
)
def test_an_oil_no_record_or_several_fit_names_the_closest_in_one_line(text, message):
    with pytest.raises(KeyError) as raised:
        find_record(text)
    assert re.fullmatch(message, raised.value.args[0])


def test_the_short_names_are_records_chosen_by_type_and_api():
    ans = oil_named("ans")
    assert (ans.adios_id, ans.name, ans.density_kg_m3) == ("EC02713", "Alaska North Slope [2015]", pytest.approx(863.9))
    assert oil_named("ifo-180").viscosity_mpa_s == pytest.approx(19200.0)  # the record's 15 C measurement


def test_a_downloaded_record_is_an_oil_file(tmp_path):
    path = tmp_path / "EC02713.json"
    path.write_text(json.dumps(record("EC02713")))
    oil = chosen_oil(None, str(path))
    assert oil == oil_named("EC02713")
    assert np.isclose(oil.emulsion_onset, 0.368) and oil.sources.evaporation.startswith("adios: EC02713")
