"""A file system that fills up or is read-only, and a reader that goes away: one line, or quiet, and no trace.

The disks are small real file systems (tmpfs), mounted for the test; without the right to mount, the tests
are skipped.
"""

from __future__ import annotations

import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest


def pelagrin(*args: object) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "pelagrin_cli", *(str(a) for a in args)], capture_output=True, text=True, check=False
    )


@pytest.fixture
def small_disk(tmp_path: Path) -> Iterator[callable]:
    """Mounts a tmpfs of the given size and options at a new folder; unmounts it afterwards."""
    mounted = []

    def mount(size: str, options: str = "") -> Path:
        point = tmp_path / f"disk{len(mounted)}"
        point.mkdir()
        done = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size}{options}", "tmpfs", str(point)],
            capture_output=True,
            text=True,
            check=False,
        )
        if done.returncode != 0:
            pytest.skip(f"cannot mount a small file system here: {done.stderr.strip()}")
        mounted.append(point)
        return point

    yield mount
    for point in reversed(mounted):
        subprocess.run(["umount", str(point)], check=False)


@pytest.mark.parametrize(
    ("size", "options", "failing"),
    [
        # 400 stored steps of the default map: run.npz or run.nc (whichever is written first) fills the disk
        # while the run goes; NetCDF says only "HDF error" then, so the line names the folder.
        ("2m", ["--steps", 400], ("cannot write {out}/run.npz", "cannot write to {out}")),
        # One stored step: the data files fit, the GIF, written last, does not.
        ("512k", ["--steps", 400, "--save-every", 400, "--gif"], ("cannot write {out}/run.gif",)),
    ],
    ids=["while-running", "gif"],
)
def test_a_full_disk_is_one_line_and_keeps_the_earlier_files(small_disk, size, options, failing):
    disk = small_disk(size)
    out = disk / "out"
    out.mkdir()
    (out / "run.gif").write_bytes(b"an earlier run's GIF")
    (out / "density.png").write_bytes(b"an earlier run's picture")

    done = pelagrin("run", *options, "--quiet", "--out", out)

    assert done.returncode == 1
    lines = [f"pelagrin run: error: {where.format(out=out)}: No space left on device\n" for where in failing]
    assert done.stderr in lines
    assert {p.name: p.read_bytes() for p in out.iterdir()} == {
        "run.gif": b"an earlier run's GIF",
        "density.png": b"an earlier run's picture",
    }


def test_a_read_only_file_system_is_named_so(small_disk):
    disk = small_disk("64k", ",ro")
    done = pelagrin("run", "--steps", 2, "--quiet", "--out", disk / "out")
    line = f"pelagrin run: error: cannot write to {disk / 'out'}: Read-only file system\n"
    assert (done.returncode, done.stderr) == (1, line)


def test_a_reader_that_goes_away_ends_the_command_quietly(tmp_path):
    # As in `pelagrin run | head -0`: the pipe is closed before the command writes its first line.
    process = subprocess.Popen(
        [sys.executable, "-m", "pelagrin_cli", "run", "--steps", "2", "--quiet", "--out", tmp_path / "out"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    process.stdout.close()
    with process.stderr:
        err = process.stderr.read()
    assert (process.wait(timeout=60), err) in ((0, b""), (141, b""))
