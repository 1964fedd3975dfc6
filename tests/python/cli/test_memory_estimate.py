"""A run or an ensemble that would need more memory than the limit is refused before its header, in one line."""

from __future__ import annotations

import numpy as np
import pytest

from pelagrin_spill.runs import memory
from pelagrin_cli.errors import CliError
from pelagrin_cli.field_flags import in_flags
from pelagrin_spill.runs.ensemble_plan import check_ensemble_fits
from pelagrin_spill.runs.plan import check_run_fits
from pelagrin_spill.model.physical import PhysicalSetup
from pelagrin_spill.model.simulation import Parameters, Scenario


def _largest_map(steps: int = 200) -> Scenario:
    # Only the map's shape matters here: a read-only view of one value stands for 4000 x 4000 cells.
    return Scenario(grid=np.broadcast_to(np.int32(1), (4000, 4000)), parameters=Parameters(), steps=steps, seed=1)


def test_a_run_on_the_largest_map_is_refused_for_its_memory_though_its_files_fit():
    # The case that peaked at 3.1 GB (three stored grids of 0.2 GB each then gathered in memory) while the 2 GB
    # check on the files passed; the stored grids are now written as the run goes.
    with pytest.raises(CliError) as refused:
        check_run_fits(_largest_map(), save_every=96, gif=False, allowed=False)
    assert in_flags(refused.value) == (
        "the run would need 3.3 GB of memory at its peak (an estimate for 4000 x 4000 cells and up to 1003 "
        "particles), more than the limit of 2.0 GB; use a smaller map, or pass --allow-large-output to run it anyway"
    )
    check_run_fits(_largest_map(), save_every=96, gif=False, allowed=True)


def test_an_ensemble_counts_its_members_in_flight_but_not_those_on_a_cluster():
    with pytest.raises(CliError) as refused:
        check_ensemble_fits(_largest_map(), runs=32, workers=2, allowed=False)
    assert in_flags(refused.value) == (
        "the ensemble would need 4.2 GB of memory at its peak (an estimate for 4000 x 4000 cells and 4 members of up "
        "to 1003 particles at once), more than the limit of 2.0 GB; use fewer --workers, a smaller map, or pass "
        "--allow-large-output to run it anyway"
    )
    one_member = memory.ensemble_peak_bytes(16_000_000, 1, 1003)
    assert memory.ensemble_peak_bytes(16_000_000, 0, 1003) < one_member < memory.ensemble_peak_bytes(
        16_000_000, 4, 1003
    )


@pytest.mark.parametrize("command", ["run", "ensemble"])
def test_the_refusal_comes_before_the_header(pelagrin_cmd, bay_map, tmp_path, monkeypatch, command):
    # A memory-hungry build of the same code: the small map then needs more than the limit.
    monkeypatch.setattr(memory, "BASE_BYTES", 3_000_000_000)
    result = pelagrin_cmd(command, "--map", bay_map, "--steps", "3", "--quiet", "--out", tmp_path / "out")
    assert (result.code, result.out) == (2, "")
    assert result.err.startswith(f"pelagrin {command}: error: the {command} would need 3.0 GB of memory at its peak")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("command", ["run", "ensemble"])
def test_the_refusal_comes_before_the_physics_is_worked_out(
    pelagrin_cmd, georeferenced_bay, tmp_path, monkeypatch, command
):
    # On a large map of square cells the physics (every cell's projection factors) takes seconds and a gigabyte:
    # a run that cannot fit must not wait for it.
    monkeypatch.setattr(memory, "BASE_BYTES", 3_000_000_000)

    def worked_out(*args, **kwargs):
        raise AssertionError("the physics was worked out before the size was checked")

    monkeypatch.setattr(PhysicalSetup, "simulator_parameters", worked_out)
    result = pelagrin_cmd(command, "--map", georeferenced_bay, "--time-step", "30min", "--steps", "3", "--quiet",
                          "--out", tmp_path / "out")  # fmt: skip
    assert result.code == 2
    assert result.err.startswith(f"pelagrin {command}: error: the {command} would need 3.0 GB of memory at its peak")
