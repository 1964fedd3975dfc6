"""Running ensemble members in local threads, local processes or on a Dask cluster, and stopping them.

Each keeps a bounded number of members in flight and counts each one as it
finishes, so memory does not grow with the number of runs.

Locally, a member whose steps are mostly the simulator's runs in a thread:
the step releases the interpreter lock, so threads step members at once. A
member whose every step also does work in Python (a forcing interpolated in
time and folded into the currents with NumPy, a release adding its particles)
holds the lock for most of its step, and members in threads would take turns
on it, four threads measuring slower than one; those members run in
processes, each with its own interpreter. A member checks a
stop flag between steps: on an interrupt or an error the flag is raised, the
members not yet started are cancelled, and the running ones end within a
step (on a cluster, within ``CLUSTER_POLL_SECONDS``), so neither the local
process nor the cluster goes on computing runs that nobody will count.
"""

from __future__ import annotations

import multiprocessing
import os
import secrets
import signal
import threading
import time
import warnings
from collections.abc import Callable
from concurrent.futures import FIRST_COMPLETED, Executor, Future, ProcessPoolExecutor, ThreadPoolExecutor, wait
from concurrent.futures.process import BrokenProcessPool
from typing import TYPE_CHECKING, Any, NamedTuple, Protocol, cast

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.runs.ensemble_oil import MemberOil, MemberOilRecorder
from pelagrin_spill.runs.processes import RunParts, StopFlag, Stopped, StopWhenAsked
from pelagrin_spill.runs.native_log import whole_lines_on_c_stdout
from pelagrin_spill.model.simulation import Scenario, start
from pelagrin_spill.runs.step_loop import Recorder, RunState, run_steps
from pelagrin_spill.runs.ensemble_tally import MemberWindow, Tally

if TYPE_CHECKING:
    from dask.typing import Key
    from distributed import Client, Event

DASK_CONNECT_TIMEOUT = "10s"
CLUSTER_POLL_SECONDS = 0.2
# Members started per worker thread: enough to keep every thread busy while
# the main thread counts, few enough that finished results do not pile up.
IN_FLIGHT_PER_THREAD = 2
FORK = "fork"
FORK_WITH_THREADS = r"This process .* is multi-threaded, use of fork\(\) may lead to deadlocks"


class ProgressBar(Protocol):
    """tqdm's bar, or the one that calls the caller's progress callback."""

    def update(self) -> object: ...


class MemberResult(NamedTuple):
    """What a member gives the tally: cells holding oil (bool (W, H)), its source cells (int32 (2, n)), its oil."""

    held: np.ndarray
    sources: np.ndarray
    oil: MemberOil | None = None


def run_member(
    scenario: Scenario, seed: int, any_time: bool, stop: StopFlag | None = None
) -> MemberResult | None:
    """One member, through the step loop of a single run with its processes (None if stopped).

    A top-level function so that Dask can ship it to workers by reference.
    """
    sim = start(scenario, seed=seed)
    parts = RunParts.of(scenario, sim, seed=seed)
    held = HeldCells(scenario.grid.shape, any_time)
    oil = None if parts.oil is None else MemberOilRecorder(parts.oil, scenario.grid.shape, any_time)
    try:
        run = run_steps(sim, scenario.steps, [*([] if stop is None else [StopWhenAsked(stop)]),
                                              *parts.processes(scenario)],
                        [held, *([] if oil is None else [oil])])
    except Stopped:
        return None
    return MemberResult(held.cells(run), np.array(sim.source_points), None if oil is None else oil.result(run))


class HeldCells(Recorder):
    """The cells that held oil at the end of a member, or after any of its steps."""

    def __init__(self, grid_shape: tuple[int, int], any_time: bool) -> None:
        self.any_time = any_time
        self.held = np.zeros(grid_shape, dtype=bool)

    def after_step(self, run: RunState) -> None:
        if self.any_time:
            self.held |= run.counts > 0

    def cells(self, run: RunState) -> np.ndarray:
        return self.held if self.any_time else np.asarray(run.sim.density) > 0


def default_workers(runs: int) -> int:
    """One worker per core this process may run on, at most one per run.

    The cores are those of the process's affinity mask (what ``taskset``, a
    batch scheduler or a container leaves it), not all the machine's.
    """
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity masks on this platform
        cores = os.cpu_count() or 1
    return max(1, min(runs, cores))


def holds_the_interpreter(scenario: Scenario) -> bool:
    """Whether a member of ``scenario`` does Python work before every step (a forcing, a release)."""
    return scenario.forcing is not None or scenario.release is not None


def on_local_workers(
    scenario: Scenario, members: MemberWindow, any_time: bool, workers: int, tally: Tally, bar: ProgressBar
) -> None:
    """The members on ``workers`` threads, or processes where they would hold the interpreter lock."""
    if workers > 1 and holds_the_interpreter(scenario) and FORK in multiprocessing.get_all_start_methods():
        on_processes(scenario, members, any_time, workers, tally, bar)
    else:
        on_threads(scenario, members, any_time, workers, tally, bar)


def on_threads(
    scenario: Scenario, members: MemberWindow, any_time: bool, workers: int, tally: Tally, bar: ProgressBar
) -> None:
    stop = threading.Event()
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="pelagrin-member")
    _on_pool(pool, lambda seed: pool.submit(run_member, scenario, seed, any_time, stop), stop, members, workers,
             tally, bar)  # fmt: skip


# A member process's scenario and stop flag, given once when the process starts.
_process_scenario: Scenario | None = None
_process_stop: StopFlag | None = None


def _start_member_process(scenario: Scenario, stop: StopFlag) -> None:
    global _process_scenario, _process_stop
    # An interrupt reaches the whole process group: the parent stops the members through ``stop``.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    whole_lines_on_c_stdout()
    _process_scenario, _process_stop = scenario, stop


def _run_member_in_process(seed: int, any_time: bool) -> MemberResult | None:
    assert _process_scenario is not None  # set when the process started
    return run_member(_process_scenario, seed, any_time, _process_stop)


def on_processes(
    scenario: Scenario, members: MemberWindow, any_time: bool, workers: int, tally: Tally, bar: ProgressBar
) -> None:
    """The members in ``workers`` processes forked from this one, each given the scenario once.

    Forked, the processes start at once with the scenario already in memory
    (started afresh, each would import the library and unpickle the forcing,
    seconds that measured longer than a small ensemble's members), they need
    no guard around the caller's script, and they write on the standard
    output that the caller has, so the simulator's lines reach the same log.
    The executor forks them all before it starts a thread of its own. Python
    warns about forking a process that has threads: the ones a process of
    this library has are the math library's idle pool and a progress bar's
    monitor, whose locks a member's code never takes.
    """
    context = multiprocessing.get_context(FORK)
    stop = context.Event()
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", FORK_WITH_THREADS, DeprecationWarning)
        pool = ProcessPoolExecutor(
            max_workers=workers, mp_context=context, initializer=_start_member_process, initargs=(scenario, stop)
        )
        try:
            _on_pool(pool, lambda seed: pool.submit(_run_member_in_process, seed, any_time), stop, members,
                     workers, tally, bar)  # fmt: skip
        except BrokenProcessPool:
            raise PelagrinError("a process running ensemble members ended abruptly (out of memory?)") from None


def _on_pool(
    pool: Executor,
    submit: Callable[[int], Future[MemberResult | None]],
    stop: Any,
    members: MemberWindow,
    workers: int,
    tally: Tally,
    bar: ProgressBar,
) -> None:
    """Keeps members in flight on ``pool`` and counts them as they finish; ``stop.set()`` ends the running ones."""
    running: dict[Future[MemberResult | None], int] = {}
    in_flight = members.keep_in_flight(IN_FLIGHT_PER_THREAD * workers)

    def top_up() -> None:
        while len(running) < in_flight and (item := members.take()) is not None:
            member, seed = item
            running[submit(seed)] = member

    try:
        top_up()
        while running:
            done, _ = wait(running, return_when=FIRST_COMPLETED)
            for future in done:
                # A member returns None only once stop is set, and then the loop has ended.
                tally.add(running.pop(future), cast(MemberResult, future.result()))
                bar.update()
            top_up()
    except BaseException:
        stop.set()  # first, so that the running members end while the rest is cleared
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


class ClusterStopFlag:
    """A stop flag held by the Dask scheduler; members on the workers read it every so often.

    Only the name travels with a task; the flag asks the scheduler at most
    every ``CLUSTER_POLL_SECONDS``, so checking it between steps costs nothing.
    """

    def __init__(self, name: str) -> None:
        self.name = name
        self._event: Event | None = None
        self._next_look = 0.0

    def __getstate__(self) -> dict[str, str]:
        return {"name": self.name}

    def __setstate__(self, state: dict[str, str]) -> None:
        ClusterStopFlag.__init__(self, state["name"])

    def is_set(self) -> bool:
        now = time.monotonic()
        if now < self._next_look:
            return False
        self._next_look = now + CLUSTER_POLL_SECONDS
        if self._event is None:
            from distributed import Event

            self._event = Event(self.name)
        raised: bool = self._event.is_set()
        return raised

    def raise_on(self, client: Client) -> None:
        from distributed import Event

        Event(self.name, client=client).set()


def on_dask(
    scenario: Scenario, members: MemberWindow, any_time: bool, address: str, tally: Tally, bar: ProgressBar
) -> None:
    try:
        from distributed import Client
        from distributed import as_completed as dask_completed
    except ImportError:
        from pelagrin_spill._extras import extra_hint

        raise PelagrinError.about("{scheduler} needs Dask (pelagrin's extra 'dask'): {hint}", 1,
                                  hint=extra_hint("dask")) from None
    try:
        client = Client(address, timeout=DASK_CONNECT_TIMEOUT)
    except (OSError, TimeoutError, ValueError) as error:
        raise PelagrinError(f"cannot reach the Dask scheduler at {address}: {error}") from None
    stop = ClusterStopFlag(f"pelagrin-stop-{secrets.token_hex(8)}")
    # key -> (member, future): the only references, so a result is released once counted.
    running: dict[Key, tuple[int, Any]] = {}
    try:
        # Scattered once instead of being copied into every task.
        shared = client.scatter(scenario, broadcast=True)
        in_flight = members.keep_in_flight(IN_FLIGHT_PER_THREAD * max(1, sum(client.nthreads().values())))
        completed = dask_completed()

        def top_up() -> None:
            while len(running) < in_flight and (item := members.take()) is not None:
                member, seed = item
                future = client.submit(run_member, shared, seed, any_time, stop, pure=False)
                running[future.key] = (member, future)
                completed.add(future)

        top_up()
        for future in completed:
            member, _ = running.pop(future.key)
            tally.add(member, future.result())
            bar.update()
            top_up()
    except BaseException as error:
        if running:
            try:
                stop.raise_on(client)
                client.cancel([future for _, future in running.values()], force=True)
            except Exception:  # noqa: BLE001 - a lost connection must not hide the first error
                pass
        if isinstance(error, (PelagrinError, RuntimeError)) or not isinstance(error, Exception):
            raise
        # Typically a worker that lacks pelagrin: the user's setup, not a bug here.
        raise PelagrinError(f"a run on the Dask cluster failed: {type(error).__name__}: {error}") from None
    finally:
        client.close()
