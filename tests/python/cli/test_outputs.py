"""Results appear whole or not at all: a failing writer or an interrupt leaves nothing that looks finished."""

from __future__ import annotations

import errno
import os
from pathlib import Path

import numpy as np
import pytest

from pelagrin_spill.pictures import run_pictures as plotting
from pelagrin_spill.runs import with_files as run_module
from pelagrin_cli.errors import CliError
from pelagrin_spill.io.all_or_nothing import OutputFiles, output_file

QUICK = ["--steps", "6", "--quiet"]
DISK_FULL = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def results_in(folder: Path) -> list[str]:
    """What a user listing the folder would take for results: any file, hidden or not (none if it is gone)."""
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


def _half_written(path, *args, **kwargs):
    Path(path).write_bytes(b"GIF89a")
    raise DISK_FULL


def _interrupted(*args, **kwargs):
    raise KeyboardInterrupt


@pytest.mark.parametrize(
    ("module", "target", "replacement", "code", "message"),
    [
        pytest.param(
            plotting,
            "save_run_gif",
            _half_written,
            1,
            "cannot write {out}/run.gif: No space left on device",
            id="disk-full-in-gif",
        ),
        pytest.param(
            plotting,
            "save_run_png",
            _half_written,
            1,
            "cannot write {out}/density.png: No space left on device",
            id="disk-full-in-png",
        ),
        pytest.param(plotting, "save_run_png", _interrupted, 130, "pelagrin run: interrupted",
                     id="interrupt-while-drawing"),
        pytest.param(run_module, "start", _interrupted, 130, "pelagrin run: interrupted",
                     id="interrupt-before-first-step"),
    ],
)
def test_failed_run_leaves_no_result_behind(
    pelagrin_cmd, bay_map, tmp_path, monkeypatch, module, target, replacement, code, message
):
    out = tmp_path / "out"
    monkeypatch.setattr(module, target, replacement)
    result = pelagrin_cmd("run", "--map", bay_map, *QUICK, "--gif", "--out", out)
    assert result.code == code
    assert result.err.strip().splitlines() == [
        message if message.startswith("pelagrin") else f"pelagrin run: error: {message.format(out=out)}"
    ]
    assert results_in(out) == []


def test_failed_run_keeps_the_results_of_an_earlier_run(pelagrin_cmd, bay_map, tmp_path, monkeypatch):
    out = tmp_path / "out"
    assert pelagrin_cmd("run", "--map", bay_map, *QUICK, "--out", out).code == 0
    before = {name: (out / name).read_bytes() for name in results_in(out)}
    monkeypatch.setattr(plotting, "save_run_png", _half_written)
    assert pelagrin_cmd("run", "--map", bay_map, *QUICK, "--seed", "2", "--out", out).code == 1
    assert {name: (out / name).read_bytes() for name in results_in(out)} == before


def test_read_only_folder_is_refused_before_any_work(pelagrin_cmd, bay_map, tmp_path, monkeypatch):
    out = tmp_path / "locked"
    out.mkdir()
    out.chmod(0o555)
    if os.geteuid() == 0:
        # Permissions do not bind root (CI runs as root): the folder refuses new files all the same.
        real_open = os.open

        def refuse_inside(path, *args, **kwargs):
            if Path(path).parent == out:
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), str(path))
            return real_open(path, *args, **kwargs)

        monkeypatch.setattr(os, "open", refuse_inside)
    monkeypatch.setattr(run_module, "start", lambda *a: pytest.fail("computed before checking the folder"))
    result = pelagrin_cmd("run", "--map", bay_map, *QUICK, "--out", out)
    assert result.code == 1
    assert result.err.strip() == f"pelagrin run: error: cannot write to {out}: Permission denied"


def test_map_output_is_checked_before_rasterising(pelagrin_cmd, tmp_path, monkeypatch):
    import pelagrin_spill.maps.coastline

    (tmp_path / "file").write_text("")
    monkeypatch.setattr(pelagrin_spill.maps.coastline, "rasterise", lambda *a: pytest.fail("rasterised before checking -o"))
    result = pelagrin_cmd(
        "map", "--bbox", "28", "30", "-90", "-86", "--size", "10x8", "-o", tmp_path / "file" / "m.csv"
    )
    assert result.code == 1
    assert "it is a file, not a folder" in result.err


def test_output_set_renames_together_or_not_at_all(tmp_path):
    (tmp_path / "a.txt").write_text("old a")
    with OutputFiles(tmp_path) as outputs:
        for name in ("a.txt", "b.npz"):
            with outputs.file(name) as path:
                assert path.parent == tmp_path and path.suffix == Path(name).suffix and path.name.startswith(".")
                path.write_text(f"new {name}")
        assert sorted(p.name for p in tmp_path.iterdir() if not p.name.startswith(".")) == ["a.txt"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.txt", "b.npz"]
    assert (tmp_path / "a.txt").read_text() == "new a.txt"

    failed = pytest.raises(CliError, match=f"^cannot write {tmp_path}/c.txt: No space left on device$")
    with failed, output_file(tmp_path / "c.txt") as path:
        path.write_text("half")
        raise DISK_FULL
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.txt", "b.npz"]


def test_npz_written_with_save_every_holds_the_chosen_steps(pelagrin_cmd, bay_map, tmp_path):
    every = tmp_path / "every"
    full = tmp_path / "full"
    assert pelagrin_cmd("run", "--map", bay_map, "--steps", "12", "--quiet", "--out", full).code == 0
    assert (
        pelagrin_cmd("run", "--map", bay_map, "--steps", "12", "--quiet", "--save-every", "5", "--out", every).code == 0
    )
    with np.load(full / "run.npz") as all_steps, np.load(every / "run.npz") as some_steps:
        np.testing.assert_array_equal(all_steps["saved_steps"], np.arange(1, 13))
        np.testing.assert_array_equal(some_steps["saved_steps"], [5, 10, 12])
        np.testing.assert_array_equal(some_steps["density"], all_steps["density"][[4, 9, 11]])


def test_manifest_lists_the_files_of_the_run_and_the_summary_names_the_older_ones(pelagrin_cmd, bay_map, tmp_path):
    import hashlib
    import json

    out = tmp_path / "out"
    first = ["run", "--map", str(bay_map), *QUICK, "--gif", "--out", str(out)]
    assert pelagrin_cmd(*first).code == 0
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["command"] == ["pelagrin", *first]
    assert manifest["files"] == {
        name: {"bytes": (out / name).stat().st_size, "sha256": hashlib.sha256((out / name).read_bytes()).hexdigest()}
        for name in ("density.png", "native.log", "run.gif", "run.nc", "run.npz")
    }  # the simulator says on this map that some spawns fell outside it: its log is one of the files
    assert "not from this run" not in pelagrin_cmd(*first).out

    # Without --gif the earlier GIF stays, and is named as not belonging to these results.
    second = ["run", "--map", str(bay_map), *QUICK, "--seed", "2", "--out", str(out)]
    result = pelagrin_cmd(*second)
    assert f"\nnot from this run:   run.gif (older files in {out}; the manifest lists this run's)\n" in result.out
    written = (out / "manifest.json").read_bytes()
    assert sorted(json.loads(written)["files"]) == ["density.png", "native.log", "run.nc", "run.npz"]
    assert pelagrin_cmd(*second).code == 0
    assert (out / "manifest.json").read_bytes() == written  # the same command writes the same manifest

    result = pelagrin_cmd("ensemble", "--map", bay_map, *QUICK, "--runs", "2", "--out", out)
    assert (
        f"\nnot from this run:   density.png, run.gif, run.nc, run.npz (older files in {out}; the manifest lists "
        "this run's)\n"
    ) in result.out
    assert sorted(json.loads((out / "manifest.json").read_text())["files"]) == [
        "ensemble.nc", "ensemble.npz", "native.log", "probability.png"
    ]  # fmt: skip
