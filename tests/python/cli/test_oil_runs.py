"""A named oil in runs: its budget, its evaporation against Fingas's figures, and runs without oil left as they were."""

from __future__ import annotations

import hashlib

import netCDF4
import numpy as np
import pytest
import xarray as xr

import pelagrin_spill as ps
from pelagrin_cli.errors import USAGE
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.oil import oil_named
from pelagrin_spill.oil.spilled import parse_mass, parse_volume

SPILL = ["--spill", "47.03", "-2.9"]  # open sea in the south of the bay, cell (10, 3)
BUDGET = ("afloat", "evaporated", "dispersed", "stranded", "off_map")


def _run(pelagrin_cmd, bay, out, *options):
    result = pelagrin_cmd("run", "--map", bay, *SPILL, "--quiet", "--out", out, *options)
    assert result.code == 0, result.err
    return result


# The equations Environment Canada measured for these oils (their ADIOS records, EC00512 and EC00567), worked by
# hand and rounded to 0.01 percentage point (the tolerance): oil, water temperature (C), percent evaporated
# after 6 h and 48 h.
PUBLISHED = [
    ("asmb", 5.0, 21.04, 28.48),  # (3.35 + 0.045 T) ln t
    ("asmb", 25.0, 26.34, 35.65),
    ("diesel", 5.0, 1.61, 4.56),  # (0.02 + 0.013 T) sqrt t
    ("diesel", 25.0, 6.55, 18.51),
]


@pytest.mark.parametrize(("oil", "temperature", "after_6h", "after_48h"), PUBLISHED)
def test_evaporation_in_a_run_follows_the_published_figures(georeferenced_bay, oil, temperature, after_6h, after_48h):
    # Calm air (nothing disperses), still water and no diffusion (nothing leaves the map), and all the oil on
    # the one particle placed at the start, so its age is the spill's.
    spill = ps.Spill(
        at=[(47.03, -2.9)], map=georeferenced_bay, duration="48h", time_step="1h", particles=0, diffusivity=0.0,
    ).with_oil(oil, 50.0, water_temperature_c=temperature)  # fmt: skip
    ds = ps.run(spill)
    share = 100.0 * ds.oil_evaporated / ds.oil_released
    assert ds.step.values[[5, -1]].tolist() == [6, 48]
    assert float(share[5]) == pytest.approx(after_6h, abs=0.01)
    assert float(share[-1]) == pytest.approx(after_48h, abs=0.01)
    np.testing.assert_allclose(ds.oil_afloat + ds.oil_evaporated, ds.oil_released, rtol=1e-12)
    # The records' densities at 15 C: 840.4 and 831.0 kg/m^3.
    assert float(ds.oil_released[0]) == pytest.approx(50.0 * {"asmb": 840.4, "diesel": 831.0}[oil], rel=1e-4)


def test_mass_is_conserved_at_every_step_and_the_grids_hold_the_oil_afloat(pelagrin_cmd, georeferenced_bay, tmp_path):
    # A northerly gale over the bay: oil evaporates, takes up water, disperses, and drifts off the open south edge.
    _run(
        pelagrin_cmd, georeferenced_bay, tmp_path, "--oil", "brent", "--mass", "40t", "--wind-speed", "9",
        "--wind-from", "0", "--duration", "18h", "--fuel", "300", "--rate", "150", "--water-temperature", "10",
        "--trajectories",
    )  # fmt: skip
    # Each particle carries its oil, by id: what they carry adds up to the oil afloat at every stored time.
    with xr.open_dataset(tmp_path / "trajectories.nc") as tracks, xr.open_dataset(tmp_path / "run.nc") as ds:
        carried = tracks.oil_mass.sum("trajectory").values[1:]
        np.testing.assert_allclose(carried, ds.oil_afloat.values, rtol=1e-12)
        afloat = tracks.status.values == 0
        assert np.array_equal(np.isfinite(tracks.oil_mass.values), afloat)
        # Brent Mix's record has no emulsion test: adios_db estimates at most 90 % water.
        assert np.all(tracks.water_fraction.values[afloat] <= 0.90)
    with xr.open_dataset(tmp_path / "run.nc") as ds:
        parts = {name: ds[f"oil_{name}"].values for name in BUDGET}
        released = ds.oil_released.values
        np.testing.assert_allclose(sum(parts.values()), released, rtol=1e-12)
        assert released[-1] == pytest.approx(40_000.0, rel=1e-12)
        assert np.all(np.diff(released) >= 0)
        for name in ("evaporated", "dispersed", "off_map"):
            assert parts[name][-1] > 0 and np.all(np.diff(parts[name]) >= 0), name
        assert np.all(parts["stranded"] == 0)
        # The mass per area over the cells' areas is the oil afloat, at every stored step.
        bay = load_map(georeferenced_bay).georeference
        area = bay.cell_width_m * bay.cell_height_m
        np.testing.assert_allclose(ds.oil_mass_per_area.sum(("lat", "lon")) * area / 1000.0, parts["afloat"],
                                   rtol=1e-12)
        assert ds.oil_mass_per_area.attrs["units"] == "g m-2" and ds.oil_afloat.attrs["units"] == "kg"
        # Oil lies only where particles are, and the emulsion is at least as thick as the oil in it (Brent Mix's
        # density at 15 C, 835.07 kg/m^3, from its record).
        oiled = ds.oil_mass_per_area.values > 0
        np.testing.assert_array_equal(oiled, ds.particle_count.values > 0)
        oil_alone = ds.oil_mass_per_area.values[oiled] / 1000.0 / oil_named("brent").density_kg_m3
        assert np.all(ds.oil_thickness.values[oiled] >= oil_alone * (1 - 1e-12))
        assert np.any(ds.oil_thickness.values[oiled] > 1.5 * oil_alone)
        assert 0.0 < float(ds.oil_water_fraction.max()) <= 0.90  # adios_db's estimate for Brent Mix: 90 %


def _digest(out):
    """SHA-256 over run.npz's arrays and run.nc's variables and attributes, each as stored (the library's
    version and the NetCDF library's own layout left out)."""
    digest = hashlib.sha256()
    with np.load(out / "run.npz") as npz:
        for name in sorted(npz.files):
            digest.update(name.encode() + npz[name].tobytes())
    with netCDF4.Dataset(out / "run.nc") as nc:
        nc.set_auto_mask(False)
        for key in sorted(nc.ncattrs()):
            if key not in ("source", "history"):
                digest.update(f"{key}={nc.getncattr(key)!r}".encode())
        for name in sorted(nc.variables):
            variable = nc.variables[name]
            digest.update(name.encode() + repr(variable.dimensions).encode() + np.asarray(variable[:]).tobytes())
            digest.update(repr(sorted((k, repr(variable.getncattr(k))) for k in variable.ncattrs())).encode())
    return digest.hexdigest()


# A run without oil options, as the command wrote it before runs could spill a named oil (pinned again when
# physical runs came to release their oil at the spill points themselves).
WITHOUT_OIL = ["--wind-speed", "9", "--wind-from", "0", "--duration", "6h", "--fuel", "100", "--oil-volume", "20"]
WITHOUT_OIL_DIGEST = "cde4e2a109aa074ffaeff129d2bc075f44e1720769c92fbbecd4654161d43b33"


def test_a_run_without_oil_options_is_unchanged(pelagrin_cmd, georeferenced_bay, tmp_path):
    result = _run(pelagrin_cmd, georeferenced_bay, tmp_path, *WITHOUT_OIL)
    assert "oil released" not in result.out and not (tmp_path / "budget.png").exists()
    assert _digest(tmp_path) == WITHOUT_OIL_DIGEST


def test_the_oil_follows_the_particles_and_moves_none(pelagrin_cmd, georeferenced_bay, tmp_path):
    # The same volume, named or not, gives the same cap, so the same drift to the bit.
    _run(pelagrin_cmd, georeferenced_bay, tmp_path / "plain", *WITHOUT_OIL)
    named = [*WITHOUT_OIL[:-2], "--oil", "maya", "--volume", "20m3"]
    result = _run(pelagrin_cmd, georeferenced_bay, tmp_path / "named", *named)
    assert "oil released:" in result.out and (tmp_path / "named" / "budget.png").exists()
    with xr.open_dataset(tmp_path / "plain" / "run.nc") as plain, xr.open_dataset(tmp_path / "named" / "run.nc") as oil:
        for name in ("particle_count", "density", "particle_x", "particle_y"):
            np.testing.assert_array_equal(plain[name].values, oil[name].values, err_msg=name)
        assert oil.attrs["parameter_max_contamination_value"] == plain.attrs["parameter_max_contamination_value"]
        assert oil.attrs["parameter_oil"] == "maya"
        final_mass = oil.oil_mass_per_area.isel(time=-1).values
    # The GeoTIFF holds the oil's grids at the end after the counts, as rows from the north.
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(tmp_path / "named" / "density.tif") as tif, rasterio.open(tmp_path / "plain" / "density.tif") as bare:
        assert (tif.count, bare.count) == (4, 2)
        assert tif.descriptions[2] == "mass of oil afloat per area of the cell, g/m^2"
        np.testing.assert_array_equal(tif.read(3)[::-1], final_mass)


def test_the_summary_prints_the_budget(pelagrin_cmd, georeferenced_bay, tmp_path):
    result = _run(pelagrin_cmd, georeferenced_bay, tmp_path, "--oil", "diesel", "--volume", "2000bbl",
                  "--water-temperature", "25", "--duration", "48h", "--time-step", "1h", "--fuel", "0",
                  "--diffusivity", "0")  # fmt: skip
    lines = result.out.splitlines()
    start = lines.index(next(line for line in lines if line.startswith("oil released:")))
    # 2000 barrels of diesel at 831.0 kg/m^3 (its record) = 264.237 t; after 48 h at 25 C,
    # (0.02 + 0.013*25) sqrt 2880 = 18.5146 % evaporated: 48.923 t.
    assert lines[start:start + 6] == [
        "oil released:        264.237 t of Diesel [2002] (of 264.237 t spilled, 317.975 m3, "
        "water at 25 C)",
        "  afloat:            215.314 t (81.5%)",
        "  evaporated:        48.923 t (18.5%)",
        "  dispersed:         0.000 t (0.0%)",
        "  beached:           0.000 t (0.0%)",
        "  off map:           0.000 t (0.0%)",
    ]


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (["--oil", "tarry"], "pelagrin run: error: --oil tarry: no oil 'tarry': no ADIOS record named 'tarry'; the "
         "closest are STAER (NO00088), SARIR (AD01726), ARGYL (AD00070), TARTAN (AD02362), TAMBAR (NO00089); the short names are gasoline, diesel, asmb, brent, ekofisk, ans, "
         "arabian-light, arabian-heavy, maya, ifo-180, ifo-300, bunker-c"),
        (["--volume", "10"], "pelagrin run: error: --volume needs the oil: give --oil NAME or --oil-file PATH"),
        (["--oil", "brent"], "pelagrin run: error: --oil needs the amount of oil spilled: give --volume or --mass"),
        (["--oil", "brent", "--volume", "10", "--mass", "8t"],
         "pelagrin run: error: --volume and --mass both give the amount of oil spilled: give one"),
        (["--oil", "brent", "--volume", "10", "--oil-volume", "10"],
         "pelagrin run: error: --oil-volume is for particles that carry no named oil: give the oil's amount with --volume "
         "or --mass"),
        (["--oil", "brent", "--volume", "10", "--cap", "5"],
         "pelagrin run: error: --cap and the oil's volume both set the cap: leave out --cap"),
        (["--oil", "brent", "--volume", "10", "--water-temperature", "60"],
         "pelagrin run: error: --water-temperature 60.0 is not a sea temperature from -2 to 35 C"),
        (["--oil", "brent", "--volume", "10", "--dt", "5"],
         "pelagrin run: error: --dt is in the simulator's units and cannot be mixed with --oil: give --time-step instead"),
    ],
    ids=["unknown-oil", "amount-alone", "no-amount", "two-amounts", "oil-volume-too", "cap-too", "hot-sea", "raw"],
)
def test_oil_options_are_refused_in_one_line(pelagrin_cmd, georeferenced_bay, tmp_path, options, message):
    result = pelagrin_cmd("run", "--map", georeferenced_bay, *SPILL, *options, "--out", tmp_path)
    assert result.code == USAGE
    assert result.err.strip().splitlines()[-1] == message


OWN_OILS = """key,name,category,density_kg_m3,density_source,viscosity_mpa_s,viscosity_source,evaporation_law,\
evaporation_a,evaporation_b,evaporation_source,max_water_fraction,water_source
light-one,Our light crude,light crude,850,assay,10,assay,ln,3.0,0.05,lab,0.6,lab
heavy-one,Our heavy crude,heavy crude,950,assay,5000,assay,ln,1.0,0.02,lab,0.8,lab
"""


@pytest.mark.parametrize(
    ("options", "outcome"),
    [
        (["--oil", "heavy-one"], " t of Our heavy crude (of 9.500 t spilled, 10 m3, water at 15 C)"),
        ([], "pelagrin run: error: OILS holds 2 oils (light-one, heavy-one): choose one with --oil NAME"),
        (["--oil", "brent"], "pelagrin run: error: --oil brent: no oil 'brent' in OILS; its oils are light-one, heavy-one"),
    ],
    ids=["chosen", "not-chosen", "not-in-the-file"],
)
def test_a_users_own_oil_file(pelagrin_cmd, georeferenced_bay, tmp_path, options, outcome):
    path = tmp_path / "own.csv"
    path.write_text(OWN_OILS, encoding="utf-8")
    result = pelagrin_cmd("run", "--map", georeferenced_bay, *SPILL, "--oil-file", path, "--volume", "10",
                          "--duration", "2h", "--quiet", "--out", tmp_path / "out", *options)  # fmt: skip
    lines = (result.out + result.err).splitlines()
    assert any(line.endswith(outcome.replace("OILS", str(path))) for line in lines), lines


def test_mistakes_in_an_oil_file_are_each_on_a_line(pelagrin_cmd, georeferenced_bay, tmp_path):
    path = tmp_path / "own.csv"
    path.write_text(OWN_OILS.replace("850", "0.85").replace("5000", "five"), encoding="utf-8")
    result = pelagrin_cmd("run", "--map", georeferenced_bay, *SPILL, "--oil-file", path, "--oil", "light-one",
                          "--volume", "10", "--out", tmp_path / "out")  # fmt: skip
    assert result.code == USAGE
    assert result.err.splitlines()[-2:] == [
        "line 2 (oil 'light-one'): density_kg_m3 0.85 is outside 600 to 1100 (density at 15 C in kg/m^3)",
        "line 3 (oil 'heavy-one'): viscosity_mpa_s 'five' is not a number (dynamic viscosity at 15 C in mPa s)",
    ]


def test_oil_needs_a_map_in_metres(pelagrin_cmd, bay_map, tmp_path):
    result = pelagrin_cmd("run", "--map", bay_map, "--oil", "brent", "--volume", "10", "--out", tmp_path)
    assert result.code == USAGE
    assert result.err.strip().splitlines()[-1] == (
        "pelagrin run: error: --oil needs a georeferenced map, and bay.csv has none "
        "(make one with pelagrin map, or use the simulator's units)"
    )


@pytest.mark.parametrize(
    ("parse", "text", "expected"),
    [
        (parse_volume, "500", 500.0),
        (parse_volume, "500m3", 500.0),
        (parse_volume, "2000bbl", 2000 * 0.158987294928),  # the barrel is 42 US gallons
        (parse_volume, "800 l", 0.8),
        (parse_mass, "40", 40_000.0),
        (parse_mass, "40t", 40_000.0),
        (parse_mass, "500kg", 500.0),
    ],
)
def test_amounts_take_their_units(parse, text, expected):
    assert parse(text) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    ("option", "text", "message"),
    [
        ("--volume", "ten", "'ten' is not an amount such as 500m3, 2000bbl or 800l"),
        ("--volume", "5gal", "'5gal' is not an amount such as 500m3, 2000bbl or 800l"),
        ("--volume", "0m3", "'0m3' is not an amount above 0"),
        ("--mass", "40lb", "'40lb' is not an amount such as 10t or 500kg"),
    ],
)
def test_amounts_in_other_units_are_refused(pelagrin_cmd, georeferenced_bay, tmp_path, option, text, message):
    result = pelagrin_cmd("run", "--map", georeferenced_bay, "--oil", "brent", option, text, "--out", tmp_path)
    assert result.code == USAGE
    assert result.err.strip().splitlines()[-1] == (
        f"pelagrin run: error: argument {option}: {message} (see pelagrin run --help)"
    )
