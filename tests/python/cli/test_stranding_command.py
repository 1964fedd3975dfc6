"""``--strand-after`` and ``Spill(strand_after=...)``: the stranded layer, the summary, and runs it leaves alone."""

from __future__ import annotations

import dataclasses
import re

import numpy as np
import pytest
import xarray as xr

from pelagrin_spill import Spill, run, run_ensemble
from pelagrin_spill.errors import PelagrinError

# A spill in the middle of the bay under a south wind, which drives the oil onto the northern coast.
ONTO_THE_COAST = ["--spill", "47.08", "-2.9", "--wind-speed", "10", "--wind-from", "180", "--fuel", "120"]


def run_in(pelagrin_cmd, georeferenced_bay, out, *extra):
    result = pelagrin_cmd("run", "--map", georeferenced_bay, *ONTO_THE_COAST, "--quiet", "--out", out, *extra)
    assert result.code == 0, result.err
    return result


@pytest.mark.parametrize(
    ("args", "line"),
    [
        (["--strand-after", "6h"],
         "--strand-after is a time, so it needs a run in physical units (such as --time-step)"),
        (["--strand-after", "soon"],
         "argument --strand-after: 'soon' is not a duration such as 30min, 1h, 1h30min, 2d or 90s "
         "(see pelagrin run --help)"),
        (["--strand-after", "-2h"],
         "argument --strand-after: '-2h' is negative: a duration runs forward, such as 2h (see pelagrin run --help)"),
    ],
    ids=["run-in-steps", "not-a-duration", "negative"],
)  # fmt: skip
def test_refused_strand_after_is_one_line(pelagrin_cmd, bay_map, tmp_path, args, line):
    result = pelagrin_cmd("run", "--map", bay_map, "--out", tmp_path / "out", *args)
    assert (result.code, result.out, result.err) == (2, "", f"pelagrin run: error: {line}\n")


def test_spill_refuses_a_strand_after_that_is_not_a_time():
    with pytest.raises(PelagrinError) as refused:
        Spill(strand_after="soon").options()
    assert str(refused.value) == "strand_after: 'soon' is not a duration such as 30min, 1h, 1h30min, 2d or 90s"


def test_an_ensemble_strands_as_its_runs_do(georeferenced_bay):
    # Wind onto the northern coast: members end with oil on cells that stranding empties.
    spill = Spill(at=[(47.08, -2.9)], map=georeferenced_bay, strand_after="3h", duration="12h", wind=(9.0, 180.0))
    members = [run(dataclasses.replace(spill, seed=spill.seed + k)) for k in range(2)]
    assert all(int(member.stranded.sum()) > 0 for member in members)
    held = sum((member.particle_count.isel(time=-1) > 0).astype(np.int32) for member in members)
    ensemble = run_ensemble(spill, runs=2)
    np.testing.assert_array_equal(ensemble.hits, held)
    ignoring = run_ensemble(dataclasses.replace(spill, strand_after=None), runs=2)
    assert not np.array_equal(ignoring.hits, held)


def test_a_threshold_never_met_leaves_the_run_as_it_is_without_stranding(pelagrin_cmd, georeferenced_bay, tmp_path):
    plain = run_in(pelagrin_cmd, georeferenced_bay, tmp_path / "plain", "--duration", "12h")
    never = run_in(pelagrin_cmd, georeferenced_bay, tmp_path / "never", "--duration", "12h", "--strand-after", "30d")
    with np.load(tmp_path / "plain" / "run.npz") as a, np.load(tmp_path / "never" / "run.npz") as b:
        for name in ("density", "normalized_density", "particles", "source_points", "saved_steps"):
            assert np.array_equal(a[name], b[name]), name
    with xr.open_dataset(tmp_path / "plain" / "run.nc") as a, xr.open_dataset(tmp_path / "never" / "run.nc") as b:
        assert int(b["stranded"].sum()) == 0
        assert (b["particle_count"].values[:, b["coastal"].values == 1] > 0).any()
        assert a.drop_attrs().identical(b.drop_vars(["stranded", "coastal"]).drop_attrs())
    # Oil reached the coast (the threshold, not the oil, kept it afloat), and the summary says none stranded.
    assert "stranded:            0 particles" in never.out
    assert plain.out.splitlines()[:6] == [line for line in never.out.splitlines() if "stranded" not in line][:6]


def test_a_run_without_the_option_has_no_stranded_layer(pelagrin_cmd, georeferenced_bay, tmp_path):
    plain = run_in(pelagrin_cmd, georeferenced_bay, tmp_path / "plain", "--duration", "2h")
    assert "stranded" not in plain.out
    with xr.open_dataset(tmp_path / "plain" / "run.nc") as dataset:
        assert "stranded" not in dataset and "strand_after_s" not in dataset.attrs.get("parameters", "")


def test_stranded_oil_is_counted_per_coastal_cell_and_no_particle_is_lost(pelagrin_cmd, georeferenced_bay, tmp_path):
    result = run_in(pelagrin_cmd, georeferenced_bay, tmp_path / "out", "--duration", "24h", "--strand-after", "3h")
    afloat = re.search(r"particles afloat: +(\d+) = (\d+) released .* - (\d+) that drifted off the "
                       r"map - (\d+) stranded \+ (\d+) floated off", result.out)  # fmt: skip
    assert afloat is not None, result.out
    now, released, gone, stranded, floated = map(int, afloat.groups())
    # Particles float off the shore again (an hour's half-life) and strand again: each time counts.
    assert stranded > 0 and floated > 0 and now + gone + stranded == released + floated
    # Stranded particles did not leave the map.
    assert f"left the map:        {gone} of {released} particles released" in result.out
    with xr.open_dataset(tmp_path / "out" / "run.nc") as dataset:
        layer = dataset["stranded"].values
        assert layer.sum() == stranded == dataset["stranded"].attrs["stranded_total"]
        assert dataset["stranded"].attrs["strand_after_steps"] == 6  # 3 h in steps of 30 min
        assert (dataset["coastal"].values[layer > 0] == 1).all()
    assert (tmp_path / "out" / "density.png").stat().st_size > 0


def test_the_library_run_returns_the_stranded_layer(georeferenced_bay):
    spill = Spill(at=[(47.08, -2.9)], map=georeferenced_bay, wind=(10.0, 180.0), particles=120, duration="24h",
                  strand_after="3h")  # fmt: skip
    dataset = run(spill)
    assert dataset["stranded"].dims == ("lat", "lon")
    assert int(dataset["stranded"].sum()) > 0
    assert int(dataset["stranded"].sum()) == dataset["stranded"].attrs["stranded_total"]


def test_the_picture_marks_each_cell_holding_stranded_oil(bay_grid):
    from pelagrin_spill.pictures.run_pictures import Frame, RunFigure

    stranded = np.zeros(bay_grid.shape, dtype=np.int64)
    stranded[5, 9], stranded[20, 11] = 3, 1  # [x, y]: under the headland and on the northern coast
    figure = RunFigure(bay_grid, np.array([[10], [5]], dtype=np.int32), "bay", exceeded=False, stranded=stranded)
    figure.show(Frame(4, np.zeros(bay_grid.shape), np.zeros((2, 0))))
    texts = [text.get_text() for text in figure.legend.get_texts()]
    assert "stranded: 4 particles on 2 cells" in texts
    squares = [c for c in figure.axes.collections if c.get_offsets().shape == (2, 2)]
    assert len(squares) == 1
    # Cell centres, the fuller cell drawn larger.
    assert sorted(map(tuple, squares[0].get_offsets().tolist())) == [(5.5, 9.5), (20.5, 11.5)]
    sizes = dict(zip(map(tuple, squares[0].get_offsets().tolist()), squares[0].get_sizes()))
    assert sizes[(5.5, 9.5)] > sizes[(20.5, 11.5)]


def test_the_gifs_frames_carry_the_oil_stranded_by_their_step(pelagrin_cmd, georeferenced_bay, tmp_path,
                                                              monkeypatch):
    import pelagrin_spill.pictures.run_pictures as plotting

    drawn = {}
    real = plotting.save_run_gif

    def drawing(path, grid, sources, frames, *args, **kwargs):
        drawn["frames"] = frames
        real(path, grid, sources, frames, *args, **kwargs)

    monkeypatch.setattr(plotting, "save_run_gif", drawing)
    run_in(pelagrin_cmd, georeferenced_bay, tmp_path / "out", "--duration", "24h", "--strand-after", "3h", "--gif")
    frames = drawn["frames"]
    totals = [int(frame.stranded.sum()) for frame in frames]
    assert totals == sorted(totals) and totals[0] == 0  # stranded oil only gathers
    with xr.open_dataset(tmp_path / "out" / "run.nc") as dataset:
        np.testing.assert_array_equal(frames[-1].stranded, dataset["stranded"].values.T)
        assert totals[-1] == dataset["stranded"].attrs["stranded_total"] > 0


def test_stranded_oil_goes_to_the_budget_and_every_stored_step_keeps_the_mass(pelagrin_cmd, georeferenced_bay,
                                                                               tmp_path):
    run_in(pelagrin_cmd, georeferenced_bay, tmp_path / "out", "--duration", "24h", "--strand-after", "3h",
           "--oil", "bunker-c", "--volume", "10")  # fmt: skip
    with xr.open_dataset(tmp_path / "out" / "run.nc") as dataset:
        parts = sum(dataset[f"oil_{name}"].values for name in ("afloat", "evaporated", "dispersed", "beached",
                                                                 "off_map"))  # fmt: skip
        np.testing.assert_allclose(parts, dataset["oil_released"].values, rtol=1e-12)
        stranded_kg = dataset["oil_stranded"].values
        assert stranded_kg[-1] > 0 and (np.diff(stranded_kg) >= 0).all()
        # What floated off the shore is what stranded less what is on it, at every stored step.
        refloated_kg = dataset["oil_refloated"].values
        assert refloated_kg[-1] > 0 and (np.diff(refloated_kg) >= 0).all()
        np.testing.assert_allclose(stranded_kg - refloated_kg, dataset["oil_beached"].values, rtol=1e-9, atol=1e-6)
        np.testing.assert_allclose(float(dataset["oil_beached_on_cell"].sum()), dataset["oil_beached"].values[-1],
                                   rtol=1e-9)
        assert int(dataset["stranded"].sum()) > 0
        # The map layer lays the same oil on the cells where particles stranded, and only there.
        on_cells = dataset["oil_stranded_on_cell"]
        assert on_cells.dims == dataset["stranded"].dims
        np.testing.assert_allclose(float(on_cells.sum()), stranded_kg[-1], rtol=1e-12)
        np.testing.assert_array_equal(on_cells.values > 0, dataset["stranded"].values > 0)


def test_oil_that_floats_off_drifts_on_in_its_own_trajectory_with_its_oil(pelagrin_cmd, georeferenced_bay, tmp_path):
    run_in(pelagrin_cmd, georeferenced_bay, tmp_path, "--duration", "24h", "--strand-after", "1h", "--oil", "ans",
           "--volume", "10", "--refloat-half-life", "2h", "--trajectories")  # fmt: skip
    with xr.open_dataset(tmp_path / "trajectories.nc") as tracks, xr.open_dataset(tmp_path / "run.nc") as ds:
        assert ds["oil_refloated"].values[-1] > 0
        # The oil the particles carry, under their own ids, is the oil afloat at every stored time.
        np.testing.assert_allclose(tracks.oil_mass.sum("trajectory").values[1:], ds.oil_afloat.values, rtol=1e-12)
        afloat = tracks.status.values == 0
        assert afloat.shape[0] == 121  # one per particle the run releases, as without the shore
        # A particle that floated off is afloat again in its own row after a gap on the shore.
        back = [row for row in afloat if row.any() and (np.diff(row.astype(int)) == 1).sum() > 1]
        assert back


@pytest.mark.parametrize(
    ("args", "line"),
    [
        (["--refloat-half-life", "2h"], "--refloat-half-life is for oil that strands: give --strand-after too"),
        (["--strand-after", "3h", "--refloat-half-life", "sometime"],
         "argument --refloat-half-life: 'sometime' is not a duration such as 30min, 1h, 1h30min, 2d or 90s "
         "(see pelagrin run --help)"),
    ],
    ids=["without-stranding", "not-a-duration"],
)  # fmt: skip
def test_refused_refloat_half_life_is_one_line(pelagrin_cmd, georeferenced_bay, tmp_path, args, line):
    result = pelagrin_cmd("run", "--map", georeferenced_bay, *ONTO_THE_COAST, "--out", tmp_path / "out", *args)
    assert (result.code, result.out, result.err) == (2, "", f"pelagrin run: error: {line}\n")


def test_a_shore_that_never_lets_go_keeps_all_that_stranded(georeferenced_bay):
    spill = Spill(at=[(47.08, -2.9)], map=georeferenced_bay, wind=(10.0, 180.0), particles=120, duration="24h",
                  strand_after="3h", refloat_half_life="never", oil="bunker-c", volume_m3=10.0)
    dataset = run(spill)
    np.testing.assert_allclose(dataset["oil_beached"].values, dataset["oil_stranded"].values, rtol=1e-12)
    assert dataset["oil_stranded"].values[-1] > 0 and not dataset["oil_refloated"].values.any()
    np.testing.assert_array_equal(dataset["oil_beached_on_cell"].values, dataset["oil_stranded_on_cell"].values)


def test_oil_released_while_stranded_oil_floats_off_keeps_one_row_and_its_oil_per_particle(georeferenced_bay):
    # Released over 18 h onto the coast: particles float off the shore while others are still being put out, so
    # the simulator's ids of the two interleave.
    spill = Spill(at=[(47.08, -2.9)], map=georeferenced_bay, wind=(10.0, 180.0), particles=120, duration="24h",
                  release_duration="18h", strand_after="1h", refloat_half_life="1h", oil="ans", volume_m3=10.0)
    dataset = run(spill, trajectories=True)
    assert dataset["oil_refloated"].values[-1] > 0
    assert dataset.sizes["trajectory"] == 121  # one per particle released, as without the shore
    # The oil the particles afloat carry, each in its own row, is the oil afloat at every stored time.
    carried = dataset["trajectory_oil_mass"].sum("trajectory").values[1:]
    np.testing.assert_allclose(carried, dataset["oil_afloat"].values, rtol=1e-12)
    # Every particle is released once, at one time, and its row holds it afloat from then on, gaps on the shore
    # aside: none is afloat in two rows at once, so the rows afloat never exceed the particles released.
    afloat = dataset["trajectory_status"].values == 0
    released = np.round(dataset["oil_released"].values / (dataset["oil_released"].values[-1] / 121))
    assert (afloat.sum(axis=0)[1:] <= released).all()


def test_spill_names_its_own_fields_when_refloating_has_nothing_to_float(georeferenced_bay):
    with pytest.raises(PelagrinError, match=r"^refloat_half_life is for oil that strands: give strand_after too$"):
        run(Spill(at=[(47.08, -2.9)], map=georeferenced_bay, duration="2h", refloat_half_life="2h"))
