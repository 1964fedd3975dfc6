"""Threads: `step`, `reset` and `get_normalized_density` run without the
interpreter lock, while constructors and attribute reads keep it; calls on one
simulator are serialised by a lock of its own, calls on different simulators
are not.

No duration is measured. While these tests run, the interpreter's switch interval is
raised far beyond their length, so a thread that holds the interpreter lock
keeps it until it blocks or a native call releases it. A watcher thread that
finds another thread inside a call has therefore run during that call, which
only a call that released the lock allows.
"""

import sys
import threading

import numpy as np
import pytest

import pelagrin

ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed")
WAIT = 120.0  # seconds: a bound on every join, far beyond what the work needs
# Steps of a busy simulator allowed for the other threads to be seen inside them. Which thread
# gets a simulator's lock after a step is up to the system, so how many steps that takes
# depends on the machine's load and on how fast a step is; the loops stop as soon as it is seen.
BUSY_STEPS = 2000

# A 400 x 400 open sea: a step over its particles, a reset (the vortex field
# is computed on every cell) and a smoothed readout each take many milliseconds.
SEA = np.ones((400, 400), dtype=np.int32)


@pytest.fixture
def lock_kept_until_released():
    if hasattr(sys, "_is_gil_enabled") and not sys._is_gil_enabled():
        pytest.skip("the interpreter runs without a global lock")
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(previous)


def busy_simulator(seed=1):
    """A started simulator on SEA with 200 000 particles that only diffuse (no drift, no
    emission, no cap), so that every step keeps them all."""
    sim = pelagrin.pelagrin(
        SEA, _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.25, _flow=0.0, _max_contamination_value=2**31 - 1,
        _source_fuel=0, _random_seed=seed,
    )
    rng = np.random.default_rng(seed)
    particles = rng.uniform(5.0, 395.0, size=(2, 200_000))
    sim.reset(seed, _contamination_position=particles)
    return sim


def run_threads(*targets):
    """Runs each target in a thread of its own; re-raises the first error of any of them."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # noqa: BLE001 - handed to the test below
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(target,)) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(WAIT)
    assert not any(thread.is_alive() for thread in threads), "a thread did not finish"
    if errors:
        raise errors[0]


def most_found_inside(calls, repeats):
    """Runs each of `calls` up to `repeats` times, each in a thread of its own, while a
    watcher thread keeps running Python code; returns the largest number of calls that the
    watcher found in progress at the same time. The workers stop once it found them all."""
    inside = [False] * len(calls)
    most = [0]
    finished = threading.Event()

    def watch():
        while not finished.is_set():
            most[0] = max(most[0], sum(inside))
            finished.wait(0.0002)

    def worker(index, call):
        def run():
            try:
                for _ in range(repeats):
                    inside[index] = True
                    call()
                    inside[index] = False
                    if most[0] == len(calls):
                        break
            finally:
                inside[index] = False

        return run

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        run_threads(*(worker(index, call) for index, call in enumerate(calls)))
    finally:
        finished.set()
        watcher.join(WAIT)
    return most[0]


def read_every_attribute(sim, rounds=2500):
    for _ in range(rounds):
        for name in ATTRIBUTES:
            getattr(sim, name)


@pytest.fixture(scope="module")
def sea_file(tmp_path_factory):
    """SEA as a map file. The constructor is watched in its file form: an array argument is
    copied by NumPy, which may itself let other threads run while it copies a large one."""
    path = tmp_path_factory.mktemp("sea") / "sea.csv"
    path.write_text(("1," * (SEA.shape[1] - 1) + "1\n") * SEA.shape[0])
    return str(path)


@pytest.mark.parametrize(
    ("call", "repeats", "releases"),
    [
        pytest.param(lambda sim, path: sim.step(), 50, True, id="step"),
        pytest.param(lambda sim, path: sim.reset(), 50, True, id="reset"),
        pytest.param(lambda sim, path: sim.get_normalized_density(), 50, True, id="readout"),
        pytest.param(lambda sim, path: sim.get_normalized_density(False), 50, True, id="plain-readout"),
        pytest.param(lambda sim, path: pelagrin.pelagrin(path, _random_seed=2), 4, False, id="constructor"),
        pytest.param(lambda sim, path: read_every_attribute(sim), 1, False, id="attribute-reads"),
    ],
)
def test_only_the_three_methods_release_the_interpreter_lock(
    call, repeats, releases, sea_file, lock_kept_until_released
):
    sim = busy_simulator()
    assert most_found_inside([lambda: call(sim, sea_file)], repeats) == (1 if releases else 0)


def test_two_simulators_step_at_once_while_python_code_runs(lock_kept_until_released):
    first, second = busy_simulator(1), busy_simulator(2)
    assert most_found_inside([first.step, second.step], BUSY_STEPS) == 2


def test_a_simulator_steps_while_another_is_inside_its_own_call(lock_kept_until_released, small_sim, monkeypatch):
    # An attribute read waits for a call on its simulator to finish, and lets other threads
    # run while it waits. So while a thread is found inside a read of the busy simulator, that
    # simulator is inside a step; a step of another simulator must complete in that time, and
    # so during many of the busy simulator's steps. The busy simulator steps on one thread, so
    # that its steps stay long enough to be found in on a loaded machine.
    monkeypatch.setenv("PELAGRIN_THREADS", "1")
    busy = busy_simulator()
    other = small_sim(_dt=1.0)
    other.reset(3)
    read = {"number": 0, "inside": False}
    overlapping_reads = set()
    overlapped, finished = threading.Event(), threading.Event()

    def busy_steps():
        try:
            for _ in range(BUSY_STEPS):
                busy.step()
                if overlapped.is_set():
                    break
        finally:
            finished.set()

    def reads():
        while not finished.is_set():
            read["number"] += 1
            read["inside"] = True
            busy.x
            read["inside"] = False
            finished.wait(0.0002)

    def other_steps():
        while not finished.is_set():
            if read["inside"]:
                number = read["number"]
                other.step()
                if read["inside"] and read["number"] == number:
                    overlapping_reads.add(number)
                    if len(overlapping_reads) == 8:
                        overlapped.set()
            finished.wait(0.0002)

    run_threads(busy_steps, reads, other_steps)
    assert overlapped.is_set()


def test_threads_hammering_one_simulator_leave_it_consistent():
    # Steps over thousands of particles, so that calls from different threads overlap often.
    width, height, cap = 80, 60, 50
    sim = pelagrin.pelagrin(
        np.ones((width, height), dtype=np.int32), _dt=1.0, _kw=0.1, _kc=0.2, _gamma=0.5, _flow=20.0,
        _max_contamination_value=cap, _source_fuel=10**6, _random_seed=5,
    )
    sim.reset(1)
    shapes = {
        "source_points": (2, 3), "density": (width, height), "x": (height, width), "y": (height, width),
        "u": (height, width), "v": (height, width), "wind_speed": (2,),
    }

    def hammer(seed):
        def run():
            rng = np.random.default_rng(seed)
            for call in range(300):
                choice = rng.integers(10)
                if choice in (5, 6) and call >= 100:
                    choice = 0  # no late resets: a reset recounts, which would hide a broken count
                if choice < 5:
                    sim.step()
                elif choice == 5:
                    count = rng.choice([1, 5_000, 20_000])
                    particles = rng.uniform(0.0, [[width - 0.01], [height - 0.01]], (2, count))
                    sim.reset(-1, _contamination_position=particles)
                elif choice == 6:
                    sim.reset()
                elif choice == 7:
                    assert sim.get_normalized_density(bool(rng.integers(2))).shape == (width, height)
                else:
                    # Reading views while other threads step is safe: no storage is released.
                    for name in ATTRIBUTES:
                        view = getattr(sim, name)
                        assert view.shape == shapes.get(name, view.shape), name
                        assert name != "contamination_position" or view.shape[0] == 2
                        view.sum()

        return run

    run_threads(*(hammer(seed) for seed in range(4)))

    positions = sim.contamination_position.copy()
    cells = np.trunc(positions).astype(int)
    assert ((cells[0] >= 0) & (cells[0] < width) & (cells[1] >= 0) & (cells[1] < height)).all()
    recount = np.zeros((width, height), dtype=np.int32)
    np.add.at(recount, (cells[0], cells[1]), 1)
    np.testing.assert_array_equal(sim.density, recount, strict=True)
    np.testing.assert_array_equal(sim.get_normalized_density(False), recount / cap, strict=True)
