"""Ctrl-C (SIGINT) and SIGTERM on a run or an ensemble: it stops within a second or two, says so in one line,
exits with 128 + the signal's number, leaves nothing that looks like a result, replaces nothing an earlier run
wrote (its log included), and leaves a Dask cluster free for the next ensemble. What a run killed outright
leaves behind, the next run into its folder removes.

Every command here starts as a shell script or a batch system starts one in the background: with SIGINT
ignored, which the interpreter then leaves ignored unless the command says otherwise.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

ENDLESS = ["--steps", "2000000000", "--runs", "6", "--quiet"]  # members that would run for hours
ENDLESS_RUN = ["--steps", 2_000_000_000, "--save-every", 1_000_000_000, "--quiet"]
SIGNALS = [
    pytest.param(signal.SIGINT, "interrupted", id="sigint"),
    pytest.param(signal.SIGTERM, "interrupted by SIGTERM", id="sigterm"),
]


def stopped_by(number: int) -> tuple[int, int]:
    # A shell shows 128 + the number both for a command that exits with it and for one that the signal ends:
    # the command handles the signal and exits with that code, but under the sanitizers' preloaded runtimes
    # the interpreter has been seen to end by the signal itself after the command had handled it and said so.
    return (128 + number, -number)


def _as_a_background_job() -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def pelagrin_process(*args: object) -> subprocess.Popen:
    return subprocess.Popen(
        [sys.executable, "-m", "pelagrin_cli", *(str(a) for a in args)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=_as_a_background_job,
    )


def signal_while_running(process: subprocess.Popen, number: int = signal.SIGINT) -> tuple[float, str]:
    """Sends the signal once the steps are under way; returns the seconds until exit and stderr."""
    announced = process.stdout.readline()
    assert announced.startswith(("pelagrin ensemble:", "pelagrin run:")), announced + process.stderr.read()
    time.sleep(1.5)  # well into the first members' steps
    assert process.poll() is None, process.stderr.read()
    process.send_signal(number)
    sent = time.monotonic()
    try:
        _, err = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        pytest.fail(f"the command went on after {signal.Signals(number).name}")
    return time.monotonic() - sent, err


def results_in(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name != "native.log") if folder.exists() else []


def contents(folder: Path) -> dict[str, bytes]:
    """Every file in the folder, hidden ones included, with its bytes."""
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


@pytest.fixture
def one_cell_map(tmp_path: Path) -> Path:
    """A one-cell sea: most spawns fall outside it, and the simulator prints a line for each."""
    path = tmp_path / "one.csv"
    path.write_text("1\n")
    return path


@pytest.mark.parametrize(("number", "said"), SIGNALS)
def test_a_signal_on_a_run_keeps_the_earlier_run_and_its_log(one_cell_map, tmp_path, number, said):
    out = tmp_path / "out"
    earlier = subprocess.run(
        [sys.executable, "-m", "pelagrin_cli", "run", "--map", one_cell_map, "--steps", "30", "--quiet"]
        + ["--out", out],
        capture_output=True,
        check=False,
    )
    assert earlier.returncode == 0, earlier.stderr
    before = contents(out)
    assert b"spawned outside map" in before["native.log"]

    # The same scenario again, endless: its log fills with the same lines until the signal.
    process = pelagrin_process("run", "--map", one_cell_map, *ENDLESS_RUN, "--out", out)
    seconds, err = signal_while_running(process, number)
    assert process.returncode in stopped_by(number)
    assert err.splitlines() == [f"pelagrin run: {said}"]
    assert seconds < 5.0, seconds
    assert contents(out) == before


@pytest.mark.parametrize(("number", "said"), SIGNALS)
def test_a_signal_on_a_run_into_a_new_folder_leaves_no_folder(one_cell_map, tmp_path, number, said):
    out = tmp_path / "new" / "out"
    process = pelagrin_process("run", "--map", one_cell_map, *ENDLESS_RUN, "--out", out)
    _, err = signal_while_running(process, number)
    assert process.returncode in stopped_by(number)
    assert err.splitlines() == [f"pelagrin run: {said}"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["one.csv"]


@pytest.mark.parametrize(
    ("executor", "number", "said"),
    [
        ("threads", signal.SIGINT, "interrupted"),
        ("threads", signal.SIGTERM, "interrupted by SIGTERM"),
        ("dask-cluster", signal.SIGINT, "interrupted"),
    ],
    ids=["threads-sigint", "threads-sigterm", "dask-cluster-sigint"],
)
def test_a_signal_stops_an_ensemble_at_once(bay_map, tmp_path, request, executor, number, said):
    out = tmp_path / "out"
    out.mkdir()
    (out / "native.log").write_text("an earlier ensemble's log\n")
    where = ["--workers", 2] if executor == "threads" else ["--scheduler", request.getfixturevalue("dask_scheduler")]
    process = pelagrin_process("ensemble", "--map", bay_map, *ENDLESS, *where, "--out", out)
    seconds, err = signal_while_running(process, number)

    assert process.returncode in stopped_by(number)
    assert err.splitlines() == [f"pelagrin ensemble: {said}"]
    # Members that went on would run for hours; stopping takes well under a second on an idle machine, and the
    # bound leaves room for a loaded one (a Dask client's shutdown took 2.7 s once under heavy load).
    assert seconds < 5.0, seconds
    assert contents(out) == {"native.log": b"an earlier ensemble's log\n"}

    if executor == "dask-cluster":
        # The abandoned members must not keep the cluster's threads: a small ensemble gets them at once.
        small = subprocess.run(
            [sys.executable, "-m", "pelagrin_cli", "ensemble", "--map", str(bay_map), "--steps", "5", "--runs", "4"]
            + ["--quiet", "--scheduler", where[1], "--out", str(tmp_path / "after")],
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        )
        assert small.returncode == 0, small.stderr
        assert results_in(tmp_path / "after") == ["ensemble.nc", "ensemble.npz", "manifest.json", "probability.png"]


def test_the_next_run_removes_what_a_killed_run_left_and_says_so(one_cell_map, tmp_path):
    out = tmp_path / "out"
    process = pelagrin_process("run", "--map", one_cell_map, *ENDLESS_RUN, "--out", out)
    assert process.stdout.readline().startswith("pelagrin run:")
    # Its log and its files are being written once they appear; under the sanitizers that can take seconds.
    deadline = time.monotonic() + 120
    while not (out.is_dir() and any(".partial-" in p.name for p in out.iterdir())):
        assert process.poll() is None and time.monotonic() < deadline, process.stderr.read()
        time.sleep(0.05)
    time.sleep(0.2)
    process.kill()  # no handler runs: its hidden files stay
    process.communicate()
    left = sorted(p.name for p in out.iterdir())
    assert left and all(name.startswith(".") and ".partial-" in name for name in left), left
    # A file that a run still going in the same folder writes (this process's) must stay.
    running = out / f".run.partial-{os.getpid()}-0123abcd.npz"
    running.write_bytes(b"being written")

    done = subprocess.run(
        [sys.executable, "-m", "pelagrin_cli", "run", "--map", one_cell_map, "--steps", "3", "--quiet"]
        + ["--out", out],
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    said = [line for line in done.stdout.splitlines() if line.startswith("removed")]
    assert said == [f"removed {len(left)} unfinished files that killed commands left in {out}: {', '.join(left)}"]
    assert [p.name for p in out.iterdir() if p.name.startswith(".")] == [running.name]
