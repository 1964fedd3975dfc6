"""What a notebook user gets wrong is refused in one line that names the library's own field, never a flag."""

from __future__ import annotations

import pickle
import re

import pytest

import pelagrin_spill as ps
from pelagrin_cli.cli import main
from pelagrin_cli.field_flags import in_flags

GULF = (28.74, -88.39)  # at sea on the installed map
ON_LAND = (30.4, -89.6)  # Mississippi, inland on it
LATER = ps.PointRelease(at=GULF, start="2010-04-22T00:00", amount="10m3")

# (what is called, the field its refusal names)
MISTAKES = {
    "one pair for at": (lambda: ps.Spill(at=(60.2, 5.0)), "at"),
    "at not pairs": (lambda: ps.Spill(at=[60.2, 5.0, 1.0]), "at"),
    "NaN position": (lambda: ps.Spill(at=[(float("nan"), 5.0)]), "at"),
    "latitude out of range": (lambda: ps.Spill(at=[(100.0, 60.0)]), "at"),
    "lat and lon swapped, off the map": (lambda: ps.Spill(at=[(-88.39, 28.74)]), "at"),
    "spill on land": (lambda: ps.Spill(at=[ON_LAND]), "at"),
    "cells not whole": (lambda: ps.Spill(cells=[(1.5, 2)]), "cells"),
    "bare duration": (lambda: ps.Spill(duration=48), "duration"),
    "negative duration": (lambda: ps.Spill(duration="-6h"), "duration"),
    "duration without a unit": (lambda: ps.Spill(duration="48"), "duration"),
    "duration of another kind": (lambda: ps.Spill(duration=ps.Spill), "duration"),
    "bare time step": (lambda: ps.Spill(time_step=30), "time_step"),
    "time step under a second": (lambda: ps.Spill(time_step="500ms"), "time_step"),
    "steps and duration": (lambda: ps.Spill(steps=10, duration="1h"), "steps"),
    "start no date": (lambda: ps.Spill(start="yesterday"), "start"),
    "bare strand_after": (lambda: ps.Spill(at=[GULF], strand_after=6), "strand_after"),
    "volume with a unit": (lambda: ps.Spill(at=[GULF], oil="ans", volume_m3="2000bbl"), "volume_m3"),
    "amount without a unit": (lambda: ps.Spill(at=[GULF], amount="2000"), "amount"),
    "mass without an oil": (lambda: ps.Spill(at=[GULF], amount="500t"), "amount"),
    "amount twice": (lambda: ps.Spill(at=[GULF], oil="ans", amount="1m3", mass_kg=5.0), "amount"),
    "bare thickness": (lambda: ps.Spill(at=[GULF], oil_volume=10.0, max_thickness=1.0), "max_thickness"),
    "unknown oil": (lambda: ps.Spill(at=[GULF], oil="no-such-oil", amount="10m3"), "oil"),
    "oil without amount": (lambda: ps.Spill(at=[GULF], oil="ans"), "oil"),
    "windage above one": (lambda: ps.Spill(windage=1.5), "windage"),
    "negative particles": (lambda: ps.Spill(particles=-1), "particles"),
    "wind not a pair": (lambda: ps.Spill(wind=8.0), "wind"),
    "release after the run's end": (
        lambda: ps.Spill(releases=[LATER], start="2010-04-20T22:00", duration="12h"), "releases"),
    "not a release": (lambda: ps.Spill(releases=[GULF]), "releases"),
    "releases and at": (lambda: ps.Spill(releases=[ps.PointRelease(at=GULF)], at=[GULF]), "releases"),
    "releases at other times without amounts": (
        lambda: ps.Spill(releases=[ps.PointRelease(at=GULF), ps.PointRelease(at=(28.6, -88.6), start="2010-04-21")],
                         start="2010-04-20"), "releases"),
    "physics given twice": (lambda: ps.Spill(physics=ps.Physics(diffusivity=1.0), diffusivity=2.0), "physics"),
    "forcing of the wrong kind": (lambda: ps.Spill(forcing=ps.Physics()), "forcing"),
    "map of the wrong kind": (lambda: ps.Spill(map=3), "map"),
    "forcing files of the wrong kind": (lambda: ps.Spill(currents=5), "currents"),
    "no such forcing file": (lambda: ps.Spill(currents="no-such-currents.nc"), "currents"),
    "unknown coverage rule": (lambda: ps.Spill(outside_coverage="maybe"), "outside_coverage"),
    "unknown bound": (lambda: ps.Spill(releases=ps.OutlineRelease("POINT (0 0)", bound="middle")), "outline_bound"),
    "bare cell size": (lambda: ps.make_map(28.5, 29.0, -89.0, -88.2, cell_size=2000), "cell_size"),
    "cell size in no known unit": (lambda: ps.make_map(28.5, 29.0, -89.0, -88.2, cell_size="2 parsecs"), "cell_size"),
    "empty box": (lambda: ps.make_map(29.0, 28.5, -89.0, -88.2, cell_size="2km"), "lat_min"),
    "a run of no spill": (lambda: ps.run(GULF), "spill"),
    "a stray number after the spill": (lambda: ps.run(ps.Spill(at=[GULF]), 3), "path"),
    "a store interval not whole": (lambda: ps.run(ps.Spill(at=[GULF]), save_every=1.5), "save_every"),
    "a switch given as text": (lambda: ps.run(ps.Spill(at=[GULF]), trajectories="yes"), "trajectories"),
    "an ensemble given its folder for its runs": (lambda: ps.run_ensemble(ps.Spill(at=[GULF]), "out"), "runs"),
    "an ensemble's folder a number": (lambda: ps.run_ensemble(ps.Spill(at=[GULF]), 2, 5), "path"),
    "progress neither a switch nor callable": (
        lambda: ps.run_ensemble(ps.Spill(at=[GULF]), 2, progress="bar"), "progress"),
}


@pytest.mark.parametrize("make, field", MISTAKES.values(), ids=MISTAKES.keys())
def test_a_mistake_is_one_line_naming_the_field(make, field):
    with pytest.raises(ps.PelagrinError) as refused:
        made = make()
        if isinstance(made, ps.Spill):
            made.scenario()
    message = str(refused.value)
    assert "\n" not in message and "--" not in message, message
    assert re.search(rf"\b{field}\b", message), message


@pytest.mark.parametrize(
    "words, line",
    [
        (["--spill", "29", "88"], "pelagrin run: error: --spill 29 88: 29 N 88 E lies outside"),
        (["--spill", *map(str, GULF), "--oil", "no-such-oil", "--volume", "10"],
         "pelagrin run: error: --oil no-such-oil: no oil 'no-such-oil'"),
        (["--spill", *map(str, GULF), "--steps", "3", "--duration", "1h"],
         "pelagrin run: error: --steps and --duration both set the length of the run: give one"),
    ],
)
def test_the_command_names_its_flags_for_the_same_mistakes(tmp_path, capfd, words, line):
    assert main(["run", *words, "--out", str(tmp_path)]) == 2
    err = capfd.readouterr().err
    assert err.startswith(line) and err.count("\n") == 1, err


def test_a_refusal_keeps_its_fields_across_processes():
    with pytest.raises(ps.PelagrinError) as refused:
        ps.Spill(at=[(29.0, 88.0)]).scenario()
    again = pickle.loads(pickle.dumps(refused.value))
    assert str(again) == str(refused.value) and again.exit_code == refused.value.exit_code
    assert in_flags(again).startswith("--spill 29 88: ")
