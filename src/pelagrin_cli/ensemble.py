"""Many runs of one scenario with different seeds, merged into a probability map.

Member i runs with seed ``base_seed + i``, whatever executes it, and members
are counted in integers, so the result is the same, to the byte, with one
thread, many threads or a Dask cluster. Each member has its own simulator;
the simulator's methods release the interpreter lock, so threads run members
in parallel.

Files written to the output directory: ``probability.png``, ``ensemble.npz``
(``probability`` and ``hits`` of shape (W, H), ``seeds``, ``source_points``
of shape (runs, 2, sources), ``map``, and the JSON string ``parameters``),
and ``native.log`` if the simulator printed anything.
"""

from __future__ import annotations

from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from contextlib import closing
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from tqdm import tqdm

from pelagrin_cli.errors import USAGE, CliError
from pelagrin_cli.mapfile import SEA
from pelagrin_cli.native_output import native_stdout_to
from pelagrin_cli.npzfile import NpzWriter
from pelagrin_cli.plotting import save_probability_png
from pelagrin_cli.simulation import INT32_MAX, Scenario, start

PROBABILITY_PNG = "probability.png"
ENSEMBLE_NPZ = "ensemble.npz"
NATIVE_LOG = "native.log"
DASK_CONNECT_TIMEOUT = "10s"


@dataclass(frozen=True)
class EnsembleSummary:
    runs: int
    sea_cells: int
    sea_ever_oiled: int  # sea cells with oil in at least one run
    sea_always_oiled: int  # sea cells with oil in every run
    max_probability: float

    def lines(self) -> list[str]:
        share = 100.0 * self.sea_ever_oiled / self.sea_cells
        return [
            f"runs:                {self.runs}",
            f"oiled in some run:   {share:.1f}% of {self.sea_cells} sea cells",
            f"oiled in every run:  {self.sea_always_oiled} cells",
            f"highest probability: {self.max_probability:.2f}",
        ]


def member_seeds(base_seed: int, runs: int) -> list[int]:
    if base_seed + runs - 1 > INT32_MAX:
        raise CliError(f"--seed {base_seed} with --runs {runs} goes past the largest seed {INT32_MAX}", USAGE)
    return [base_seed + i for i in range(runs)]


def run_member(scenario: Scenario, seed: int, any_time: bool) -> tuple[np.ndarray, np.ndarray]:
    """One member: (cells holding oil, bool (W, H); its source cells, int32 (2, n)).

    A top-level function so that Dask can ship it to workers by reference.
    """
    sim = start(scenario, seed=seed)
    held = np.zeros(scenario.grid.shape, dtype=bool)
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        sim.step()
        if any_time:
            held |= np.asarray(sim.density) > 0
    if not any_time:
        held = np.asarray(sim.density) > 0
    return held, np.array(sim.source_points)


class Tally:
    """Per-cell number of members that held oil, and every member's sources.

    Members are added as they finish, in any order: the counts are integers,
    so the sum does not depend on the order, and a member's result is dropped
    as soon as it is counted, so memory does not grow with the number of runs.
    """

    def __init__(self, shape: tuple[int, int], runs: int, sources: int) -> None:
        self.hits = np.zeros(shape, dtype=np.int32)
        self.sources = np.zeros((runs, 2, sources), dtype=np.int32)

    def add(self, member: int, result: tuple[np.ndarray, np.ndarray]) -> None:
        held, sources = result
        self.hits += held
        self.sources[member] = sources


def _on_threads(scenario: Scenario, seeds: list[int], any_time: bool, workers: int, tally: Tally, bar: tqdm) -> None:
    # A bounded number of members in flight keeps finished results from piling up.
    todo = iter(enumerate(seeds))
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="pelagrin-member") as pool:
        running = {}

        def submit_next() -> None:
            item = next(todo, None)
            if item is not None:
                member, seed = item
                running[pool.submit(run_member, scenario, seed, any_time)] = member

        for _ in range(2 * workers):
            submit_next()
        try:
            while running:
                done, _ = wait(running, return_when=FIRST_COMPLETED)
                for future in done:
                    tally.add(running.pop(future), future.result())
                    bar.update()
                    submit_next()
        except BaseException:
            for future in running:
                future.cancel()
            raise


def _on_dask(scenario: Scenario, seeds: list[int], any_time: bool, address: str, tally: Tally, bar: tqdm) -> None:
    try:
        from distributed import Client
        from distributed import as_completed as dask_completed
    except ImportError:
        raise CliError("--scheduler needs Dask: pip install 'pelagrin[dask]'") from None
    try:
        client = Client(address, timeout=DASK_CONNECT_TIMEOUT)
    except (OSError, TimeoutError, ValueError) as error:
        raise CliError(f"cannot reach the Dask scheduler at {address}: {error}") from None
    try:
        # Scattered once instead of being copied into every task.
        shared = client.scatter(scenario, broadcast=True)
        futures = [client.submit(run_member, shared, seed, any_time, pure=False) for seed in seeds]
        member_of = {future.key: member for member, future in enumerate(futures)}
        # From here on the iterator holds the only references, so each result
        # is released on the cluster once it has been counted.
        completed = dask_completed(futures)
        del futures
        for future in completed:
            tally.add(member_of[future.key], future.result())
            bar.update()
    except (CliError, RuntimeError):
        raise
    except Exception as error:  # noqa: BLE001
        # Typically a worker that lacks pelagrin: the user's setup, not a bug here.
        raise CliError(f"a run on the Dask cluster failed: {type(error).__name__}: {error}") from None
    finally:
        client.close()


def ensemble(
    scenario: Scenario,
    runs: int,
    out_dir: Path,
    workers: int = 1,
    any_time: bool = False,
    scheduler: str | None = None,
    progress: bool | None = None,
) -> EnsembleSummary:
    seeds = member_seeds(scenario.seed, runs)
    try:
        out_dir.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise CliError(f"cannot create output directory {out_dir}: {error.strerror}") from None

    tally = Tally(scenario.grid.shape, runs, scenario.parameters.number_of_sources)
    bar = tqdm(total=runs, desc="pelagrin ensemble", unit="run", disable=None if progress is None else not progress)
    with native_stdout_to(out_dir / NATIVE_LOG), bar:
        try:
            if scheduler:
                _on_dask(scenario, seeds, any_time, scheduler, tally, bar)
            else:
                _on_threads(scenario, seeds, any_time, workers, tally, bar)
        except RuntimeError as error:
            raise CliError(f"the simulator failed: {error}") from None

    hits, sources = tally.hits, tally.sources
    probability = hits / runs
    with closing(NpzWriter(out_dir / ENSEMBLE_NPZ)) as npz:
        npz.add("probability", probability)
        npz.add("hits", hits)
        npz.add("seeds", np.array(seeds, dtype=np.int64))
        npz.add("source_points", sources)
        npz.add("map", scenario.grid)
        npz.add_json("parameters", {**scenario.describe(), "runs": runs, "any_time": any_time})

    when = "at any step" if any_time else "at the end"
    save_probability_png(
        out_dir / PROBABILITY_PNG,
        scenario.grid,
        probability,
        sources.transpose(1, 0, 2).reshape(2, -1),
        f"{scenario.map_name}: {runs} runs, seeds {seeds[0]} to {seeds[-1]}",
        f"share of runs with oil in the cell {when}",
    )
    sea = scenario.grid == SEA
    return EnsembleSummary(
        runs=runs,
        sea_cells=int(np.count_nonzero(sea)),
        sea_ever_oiled=int(np.count_nonzero((hits > 0) & sea)),
        sea_always_oiled=int(np.count_nonzero((hits == runs) & sea)),
        max_probability=float(probability.max()),
    )
