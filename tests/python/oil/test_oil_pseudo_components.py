"""Evaporation by pseudo-components: vapour pressures against measured ones, and the oil page's check."""

import subprocess
import sys
from pathlib import Path

import pytest

from pelagrin_spill.oil import oil_named
from pelagrin_spill.oil.pseudo_components import vapour_pressure_pa

ROOT = Path(__file__).resolve().parents[3]


# Boiling point (K) and the measured vapour pressure at 25 C (CRC Handbook of Chemistry and Physics): Thomson's rule
# estimates within 10 % for the light aromatics and alkanes, within a factor of about two by C12 (Lyman et al. 1990
# give errors growing as the boiling point leaves the temperature).
@pytest.mark.parametrize(
    ("boiling_k", "measured_pa", "factor"),
    [(353.2, 12_700.0, 1.1), (371.6, 6_100.0, 1.1), (447.3, 190.0, 1.5), (489.5, 18.0, 2.2)],
    ids=["benzene", "n-heptane", "n-decane", "n-dodecane"],
)
def test_vapour_pressure_from_the_boiling_point_is_near_the_measured(boiling_k, measured_pa, factor):
    assert 1 / factor < vapour_pressure_pa(boiling_k, 25.0) / measured_pa < factor
    assert vapour_pressure_pa(boiling_k, boiling_k - 273.15) == pytest.approx(101_325.0, rel=1e-12)


def test_the_light_ends_go_first_faster_in_wind_and_a_thin_slick_and_the_mass_is_kept():
    from pelagrin_spill.oil import OilBudget

    def evaporated(wind, thickness, hours=6):
        budget = OilBudget(oil_named("ans").evaporating_components())
        budget.release([0], 1000.0)
        for _ in range(hours):
            budget.step(3600.0, 15.0, wind, thickness)
        parts = budget.compartments()
        assert parts.accounted == pytest.approx(parts.released, rel=1e-12)
        return budget.components_left[0], 100.0 * parts.evaporated / parts.released

    left, share = evaporated(5.0, 1e-3)
    fresh = oil_named("ans").components
    # Components in order of boiling: the lightest has lost the most of itself, the residue nothing.
    kept = left / fresh.mass_fraction
    assert kept[0] < 0.1 and kept[-1] == pytest.approx(1.0, abs=1e-9)
    assert share < evaporated(10.0, 1e-3)[1] and share < evaporated(5.0, 1e-4)[1]


def test_an_oil_file_has_no_components_to_evaporate():
    from pelagrin_spill.oil.table import parse_oil_table

    header = ("key,name,category,density_kg_m3,density_source,viscosity_mpa_s,viscosity_source,evaporation_law,"
              "evaporation_a,evaporation_b,evaporation_source,max_water_fraction,water_source")
    oil = parse_oil_table(header + "\nmine,Mine,crude,850,,10,,ln,2.5,0.045,,0.5,\n")["mine"]
    with pytest.raises(ValueError, match="no pseudo-components"):
        oil.evaporating_components()


def test_the_oil_page_shows_what_the_check_prints():
    """The page's table against its script, on three of its records (the whole set takes minutes)."""
    script = ROOT / "examples" / "oil" / "pseudo_components_check.py"
    done = subprocess.run([sys.executable, str(script), "EC02713", "EC00567", "EC01955"], capture_output=True,
                          text=True, check=True, timeout=300)
    page = (ROOT / "docs" / "oil.rst").read_text(encoding="utf-8")
    rows = done.stdout.splitlines()[:4]
    assert [row[:9] for row in rows[1:]] == ["EC02713  ", "EC00567  ", "EC01955  "]
    for row in rows:
        assert f"   {row}\n" in page, row
