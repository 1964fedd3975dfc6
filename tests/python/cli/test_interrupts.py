"""Ctrl-C on an ensemble: it stops within a second or two, says so in one line, exits with 130,
leaves nothing that looks like a result, and leaves a Dask cluster free for the next ensemble."""

from __future__ import annotations

import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

INTERRUPTED = 130
ENDLESS = ["--steps", "2000000000", "--runs", "6", "--quiet"]  # members that would run for hours


def pelagrin_process(*args: object) -> subprocess.Popen:
    return subprocess.Popen(
        [sys.executable, "-m", "pelagrin_cli", *(str(a) for a in args)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def interrupt_while_running(process: subprocess.Popen) -> tuple[float, str]:
    """Sends SIGINT once the members are under way; returns the seconds until exit and stderr."""
    announced = process.stdout.readline()
    assert announced.startswith("pelagrin ensemble:"), announced + process.stderr.read()
    time.sleep(1.5)  # well into the first members' steps
    assert process.poll() is None, process.stderr.read()
    process.send_signal(signal.SIGINT)
    sent = time.monotonic()
    try:
        _, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        pytest.fail("the ensemble went on after Ctrl-C")
    return time.monotonic() - sent, err


def results_in(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name != "native.log") if folder.exists() else []


@pytest.mark.parametrize("executor", ["threads", "dask-cluster"])
def test_ctrl_c_stops_an_ensemble_at_once(bay_map, tmp_path, request, executor):
    out = tmp_path / "out"
    where = ["--workers", 2] if executor == "threads" else ["--scheduler", request.getfixturevalue("dask_scheduler")]
    process = pelagrin_process("ensemble", "--map", bay_map, *ENDLESS, *where, "--out", out)
    seconds, err = interrupt_while_running(process)

    assert process.returncode == INTERRUPTED
    assert err.splitlines() == ["pelagrin ensemble: interrupted"]
    # Members that went on would run for hours; stopping takes well under a second on an idle machine, and the
    # bound leaves room for a loaded one (a Dask client's shutdown took 2.7 s once under heavy load).
    assert seconds < 5.0, seconds
    assert results_in(out) == []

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
        assert results_in(tmp_path / "after") == ["ensemble.nc", "ensemble.npz", "probability.png"]
