"""Every mistake a user can make ends in one clear line and a non-zero exit code."""

from __future__ import annotations

import subprocess
import sys

import pytest

from pelagrin_spill.io.map_file import write_map

USAGE = 2  # a bad command line
FAILURE = 1  # bad input files or map content

MAP = ["map", "--size", "10x8", "-o", "out.csv"]
GULF = ["28.2", "30.7", "-90.6", "-86.3"]

ERRORS = [
    pytest.param(
        ["run", "--map", "missing.csv"], FAILURE, "map file missing.csv does not exist", id="missing-map-file"
    ),
    pytest.param(["run", "--map", "land.csv"], FAILURE, "has no sea cell", id="map-without-sea"),
    pytest.param(["ensemble", "--map", "land.csv"], FAILURE, "has no sea cell", id="ensemble-map-without-sea"),
    pytest.param(["run", "--map", "ragged.csv"], FAILURE, "line 2 has 2 values, the first line has 3", id="ragged-map"),
    pytest.param(["run", "--map", "words.csv"], FAILURE, "line 1: 'sea' is not an integer", id="map-with-text"),
    pytest.param(["run", "--map", "empty.csv"], FAILURE, "holds no values", id="empty-map"),
    pytest.param(["run", "--map", "."], FAILURE, "is a directory", id="map-is-a-directory"),
    pytest.param(
        ["run", "--steps", "0"],
        USAGE,
        "argument --steps: '0' is not a whole number in [1, 2147483647]",
        id="zero-steps",
    ),
    pytest.param(
        ["run", "--steps", "99999999999"],
        USAGE,
        "'99999999999' is not a whole number in [1, 2147483647]",
        id="huge-steps",
    ),
    pytest.param(
        ["run", "--cell-units", "--steps", "2000000000"],
        USAGE,
        "run.npz would need 120.0 TB of memory to load (2000000000 stored steps of 150 x 100 cells), more than the "
        "limit of 2.0 GB; run.nc would need 360.0 TB of memory to load (counts and density of 2000000000 stored "
        "steps of 150 x 100 cells), more than the limit of 2.0 GB; store fewer steps with --save-every N, or pass "
        "--allow-large-output to write it anyway",
        id="output-too-large",
    ),
    pytest.param(
        ["run", "--steps", "2000000000"],
        USAGE,
        "a run from 2010-04-22 00:00 of 2000000000 steps of 1800 s would end after the year 9999: start earlier or "
        "run for less time",
        id="example-spill-past-the-calendar",
    ),
    pytest.param(["run", "--save-every", "0"], USAGE, "argument --save-every: '0' is not", id="zero-save-every"),
    pytest.param(
        ["run", "--cell-units", "--wind-speed", "5", "--wind-from", "90"],
        USAGE,
        "--cell-units runs in cells and time units and cannot be mixed with --wind-speed",
        id="cell-units-with-physical-units",
    ),
    pytest.param(
        ["run", "--cell-units", "--gif", "--fuel", "2000000000"],
        USAGE,
        "run.gif would need 2.2 TB of memory to draw (68 frames of 150 x 100 cells and up to 2000000003 particles), "
        "more than the limit of 2.0 GB; the run would need 2.4 TB of memory at its peak (an estimate for 150 x 100 "
        "cells and up to 2000000003 particles, with the GIF's frames), more than the limit of 2.0 GB; leave out "
        "--gif, or use a smaller map, or pass --allow-large-output to run it anyway",
        id="gif-too-large",
    ),
    pytest.param(
        ["run", "--map", "binary.csv"], FAILURE, "map file binary.csv is not a text map", id="binary-map-file"
    ),
    pytest.param(["run", "--map", "nul.csv"], FAILURE, "map file nul.csv is not a text map", id="map-with-nul-bytes"),
    pytest.param(
        ["run", "--out", "land.csv"],
        FAILURE,
        "cannot write to land.csv: it is a file, not a folder",
        id="out-is-a-file",
    ),
    pytest.param(
        ["ensemble", "--out", "land.csv/sub"],
        FAILURE,
        "cannot write to land.csv/sub: part of that path is a file, not a folder",
        id="out-below-a-file",
    ),
    pytest.param(
        ["map", "--bbox", *GULF, "--size", "10x8", "-o", "land.csv/x.csv"],
        FAILURE,
        "cannot write to land.csv: it is a file, not a folder",
        id="map-output-below-a-file",
    ),
    pytest.param(
        ["map", "--bbox", *GULF, "--size", "10x8", "-o", "."],
        FAILURE,
        "cannot write .: it is a folder",
        id="map-output-is-a-folder",
    ),
    pytest.param(["run", "--steps", "many"], USAGE, "argument --steps: 'many' is not", id="steps-not-a-number"),
    pytest.param(["run", "--seed", "-1"], USAGE, "argument --seed: '-1' is not a seed", id="negative-seed"),
    pytest.param(["run", "--seed", "2147483648"], USAGE, "is not a seed in [0, 2147483647]", id="seed-too-large"),
    pytest.param(["run", "--dt", "0"], USAGE, "argument --dt: '0' is not a positive number", id="zero-dt"),
    pytest.param(["run", "--gamma", "nan"], USAGE, "argument --gamma: 'nan' is not a number >= 0", id="nan-gamma"),
    pytest.param(["run", "--flow", "-1"], USAGE, "argument --flow", id="negative-flow"),
    pytest.param(["run", "--fuel", "-5"], USAGE, "argument --source-fuel/--fuel", id="negative-fuel"),
    pytest.param(["run", "--cap", "0"], USAGE, "argument --max-contamination-value/--cap", id="zero-cap"),
    pytest.param(["run", "--sources", "0"], USAGE, "argument --number-of-sources/--sources", id="no-sources"),
    pytest.param(["run", "--wind", "1"], USAGE, "argument --wind: expected 2 arguments", id="wind-one-component"),
    pytest.param(["run", "--wind", "1", "inf"], USAGE, "'inf' is not a finite number", id="infinite-wind"),
    pytest.param(
        ["run", "--source", "150", "3"],
        USAGE,
        "--source 150 3 lies outside the map of 150 x 100 cells",
        id="source-off-the-map",
    ),
    pytest.param(["run", "--source", "10", "99"], USAGE, "--source 10 99 lies on land", id="source-on-land"),
    pytest.param(["run", "--source", "-1", "3"], USAGE, "argument --source: '-1' is not", id="negative-source"),
    pytest.param(
        ["run", "--source", "77", "21", "--sources", "3"],
        USAGE,
        "--number-of-sources 3 disagrees with the 1",
        id="source-count-mismatch",
    ),
    pytest.param(["ensemble", "--runs", "0"], USAGE, "argument --runs", id="no-runs"),
    pytest.param(["ensemble", "--workers", "0"], USAGE, "argument --workers", id="no-workers"),
    pytest.param(
        ["ensemble", "--seed", "2147483647", "--runs", "2"], USAGE, "goes past the largest seed", id="seeds-overflow"
    ),
    pytest.param([*MAP, "--bbox", "30", "30", "-90", "-86"], USAGE, "--bbox is empty", id="empty-bbox-latitude"),
    pytest.param(
        [*MAP, "--bbox", "28", "30", "-86", "-90"], USAGE, "across the date line) is too large", id="reversed-bbox"
    ),
    pytest.param(
        [*MAP, "--bbox", "80", "95", "0", "10"], USAGE, "latitudes must lie in [-90, 90]", id="latitude-beyond-pole"
    ),
    pytest.param(["map", "--bbox", *GULF, "--size", "10by8", "-o", "x.csv"], USAGE, "is not COLSxROWS", id="bad-size"),
    pytest.param(
        ["map", "--bbox", *GULF, "--size", "0x8", "-o", "x.csv"], USAGE, "must lie in [1, 4000]", id="zero-size"
    ),
    pytest.param([*MAP, "--bbox", "22", "24", "10", "14"], FAILURE, "holds no sea at 10x", id="bbox-all-land"),
    pytest.param(
        ["map", "--bbox", *GULF, "--size", "10x8"],
        USAGE,
        "the following arguments are required: -o/--output",
        id="map-without-output",
    ),
    pytest.param(
        ["run", "--oil-file", "binary-oils.csv"], USAGE, "--oil-file binary-oils.csv: not a text file in UTF-8",
        id="binary-oil-file",
    ),
    pytest.param(
        ["run", "--oil-file", "utf16-oils.csv"], USAGE, "--oil-file utf16-oils.csv: not a text file in UTF-8",
        id="utf16-oil-file",
    ),
    pytest.param(
        ["run", "--time-step", "1h", "--strand-after", "99999999999999999999d"],
        USAGE,
        "--strand-after 1e+20 days is longer than any run can be (2147483647 steps of 3600 s)",
        id="strand-after-beyond-any-run",
    ),
    pytest.param(
        ["run", "--start", "9999-12-31T23:00", "--duration", "48h"],
        USAGE,
        "a run from 9999-12-31 23:00 of 96 steps of 1800 s would end after the year 9999",
        id="run-past-the-calendar",
    ),
    pytest.param(
        ["run", "--oil", "brent", "--volume", "1e30m3"],
        USAGE,
        "argument --volume: '1e30m3' is more than ten times the largest spill ever recorded (1.75e+07 m^3 at most)",
        id="volume-no-one-means",
    ),
    pytest.param(
        ["run", "--oil", "brent", "--mass", "1e30t"],
        USAGE,
        "argument --mass: '1e30t' is more than ten times the largest spill ever recorded (1.75e+07 t at most)",
        id="mass-no-one-means",
    ),
    pytest.param(
        ["run", "--oil-volume", "1e30"], USAGE, "'1e30' is more than ten times the largest spill", id="oil-volume-huge"
    ),
    pytest.param(
        ["run", "--current", "1e9", "0"],
        USAGE,
        "--current 1e+09 0: a current of 1e+09 m/s is faster than any real current (20 m/s at most)",
        id="current-no-one-means",
    ),
    pytest.param(
        ["run", "--current", "15", "15"], USAGE, "a current of 21.2 m/s is faster than", id="current-too-fast-as-speed"
    ),
    pytest.param(
        ["run", "--wind-speed", "1e4", "--wind-from", "90"],
        USAGE,
        "argument --wind-speed: '1e4' is not a wind speed from 0 to 150 m/s",
        id="wind-no-one-means",
    ),
    # A prefix is not its option: --oil 50 is the oil named "50", not --oil-volume 50.
    pytest.param(["ensemble", "--oil", "50"], USAGE, "--oil 50: no oil '50'", id="prefix-of-an-option"),
    pytest.param(["run", "--ste", "5"], USAGE, "unrecognized arguments: --ste 5", id="abbreviated-option"),
    pytest.param(
        ["ensemble", "--gif"], USAGE, "--gif: an ensemble draws no GIF, only the probability map", id="ensemble-gif"
    ),
    pytest.param([], USAGE, "the following arguments are required: COMMAND", id="no-command"),
    pytest.param(["drift"], USAGE, "invalid choice: 'drift'", id="unknown-command"),
]


@pytest.fixture
def bad_maps(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_map(tmp_path / "land.csv", [[0, 0, 2], [0, 0, 0]])
    (tmp_path / "ragged.csv").write_text("1,1,1\n1,1\n")
    (tmp_path / "words.csv").write_text("sea,land\n1,0\n")
    (tmp_path / "empty.csv").write_text("\n\n")
    (tmp_path / "binary.csv").write_bytes(bytes(range(256)))
    (tmp_path / "nul.csv").write_bytes(b"1,1\n\0\0\n")
    (tmp_path / "binary-oils.csv").write_bytes(bytes(range(256)))
    (tmp_path / "utf16-oils.csv").write_text("key,name\nmine,My oil\n", encoding="utf-16")


@pytest.mark.parametrize(("args", "code", "message"), ERRORS)
@pytest.mark.usefixtures("bad_maps")
def test_user_error_is_one_line_and_an_exit_code(pelagrin_cmd, args, code, message):
    result = pelagrin_cmd(*args)
    assert result.code == code
    assert message in result.err
    assert len(result.err.strip().splitlines()) == 1, result.err
    assert "Traceback" not in result.err


def test_console_command_exits_with_the_code_and_no_traceback(tmp_path):
    # The real entry point, in a fresh process: what a user's shell sees.
    done = subprocess.run(
        [sys.executable, "-m", "pelagrin_cli", "run", "--map", str(tmp_path / "nowhere.csv")],
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode == FAILURE
    assert done.stderr.strip() == f"pelagrin run: error: map file {tmp_path / 'nowhere.csv'} does not exist"


GULF_BOX = "the map's box (latitude 28.2 to 30.7, longitude -90.6 to -86.3)"
EXACT_LINES = [
    pytest.param(
        ["run", "--duration", "-5h"],
        USAGE,
        "pelagrin run: error: argument --duration: '-5h' is negative: a duration runs forward, such as 5h "
        "(see pelagrin run --help)",
        id="negative-duration",
    ),
    pytest.param(
        ["run", "--spill", "29", "88"],
        USAGE,
        f"pelagrin run: error: --spill 29 88: 29 N 88 E lies outside {GULF_BOX}; did you mean --spill 29 -88? "
        "(west longitudes are negative)",
        id="longitude-sign-forgotten",
    ),
    pytest.param(
        ["ensemble", "--spill", "-88", "29"],
        USAGE,
        f"pelagrin ensemble: error: --spill -88 29: 88 S 29 E lies outside {GULF_BOX}; did you mean --spill 29 -88? "
        "(the latitude comes first)",
        id="latitude-and-longitude-swapped",
    ),
    pytest.param(
        ["run", "--spill", "40", "3"],
        USAGE,
        f"pelagrin run: error: --spill 40 3: 40 N 3 E lies outside {GULF_BOX}",
        id="point-far-away",
    ),
    pytest.param(
        ["run", "--rate", "0"],
        USAGE,
        "pelagrin run: error: argument --rate: '0' is not a rate above 0 (a rate of 0 would release no oil) "
        "(see pelagrin run --help)",
        id="rate-zero",
    ),
    pytest.param(
        ["map", "--bbox", "59.8", "61.2", "148.6", "145.6", "--cell-size", "1km", "-o", "pws.csv"],
        USAGE,
        "pelagrin map: error: the box needs 6144 x 6144 cells of 1000 m, more than 4000 each way: choose larger "
        "cells; did you mean --bbox 59.8 61.2 -148.6 -145.6? (west longitudes are negative)",
        id="bbox-west-as-positive-across-the-date-line",
    ),
    pytest.param(
        ["map", "--bbox", "59.8", "61.2", "145.6", "148.6", "--size", "40x40", "-o", "pws.csv"],
        FAILURE,
        "pelagrin map: error: the box 59.8 61.2 145.6 148.6 holds no sea at 40x38 cells; did you mean --bbox "
        "59.8 61.2 -148.6 -145.6? (west longitudes are negative)",
        id="bbox-west-as-positive-on-land",
    ),
    pytest.param(
        ["run", "--out", "land.csv/sub"],
        FAILURE,
        "pelagrin run: error: cannot write to land.csv/sub: part of that path is a file, not a folder",
        id="out-below-a-file",
    ),
    pytest.param(
        ["ensemble", "--out", "land.csv"],
        FAILURE,
        "pelagrin ensemble: error: cannot write to land.csv: it is a file, not a folder",
        id="ensemble-out-is-a-file",
    ),
]


@pytest.mark.parametrize(("args", "code", "message"), EXACT_LINES)
@pytest.mark.usefixtures("bad_maps")
def test_refusal_is_this_one_line_and_nothing_before_it(pelagrin_cmd, args, code, message):
    result = pelagrin_cmd(*args)
    assert (result.code, result.out, result.err) == (code, "", message + "\n")


@pytest.mark.parametrize(
    ("args", "not_loaded"),
    [
        (["run", "--spill", "29", "88"], "matplotlib"),
        (["run", "--out", "land.csv"], "matplotlib"),
        (["ensemble", "--map", "missing.csv"], "matplotlib"),
        (["run", "--currents", "absent.nc"], "xarray"),
    ],
    ids=["bad-spill", "bad-out", "missing-map", "missing-forcing-file"],
)
@pytest.mark.usefixtures("bad_maps")
def test_refusals_come_before_the_slow_imports(args, not_loaded):
    # A fresh process: what a refused command loads is what it makes the user wait for.
    check = (
        "import sys; from pelagrin_cli.cli import main; "
        f"code = main({args!r}); print(code, {not_loaded!r} in sys.modules)"
    )
    done = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, check=False)
    assert done.stdout.split()[-2:] in (["1", "False"], ["2", "False"]), done.stdout + done.stderr


def test_a_missing_extra_is_named_with_the_command_that_adds_it_here(pelagrin_cmd, bay_map, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "distributed", None)  # as if the extra 'dask' were not installed
    result = pelagrin_cmd("ensemble", "--map", bay_map, "--steps", "2", "--scheduler", "tcp://127.0.0.1:1",
                          "--quiet", "--out", tmp_path / "out")  # fmt: skip
    # This interpreter's pip and the extra's own requirement: no other environment, no rebuilding pelagrin.
    assert (result.code, result.err) == (
        1,
        f"pelagrin ensemble: error: --scheduler needs Dask (pelagrin's extra 'dask'): {sys.executable} -m pip install "
        "'dask[distributed]>=2024.1'\n",
    )
