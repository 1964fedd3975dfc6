"""A fork while other threads are inside calls on a simulator: the child gets the
simulator as the call under way left it when it ended, never half-way through
one, and its calls on it go on (the fork waits for the calls under way; a lock
held by a thread that the child does not have would make it wait for ever).

Each case runs in a subprocess of its own, which forks while one or two threads
step and read a simulator; every child must step it, read it out and exit
within a bound, or the test fails instead of hanging."""

import subprocess
import sys
import textwrap

import pytest

FORKS = 10

SCRIPT = textwrap.dedent(
    """
    import os, sys, threading, time, warnings
    import numpy as np
    import pelagrin

    warnings.simplefilter("ignore", DeprecationWarning)  # forking a process that has threads
    threads, forks, bound = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    sim = pelagrin.pelagrin(np.ones((300, 300), dtype=np.int32), _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.25,
                            _flow=0.0, _max_contamination_value=2**31 - 1, _source_fuel=0, _random_seed=1)
    rng = np.random.default_rng(1)
    sim.reset(1, _wind_speed=[0.0, 0.0], _contamination_position=rng.uniform(5.0, 295.0, (2, 100_000)))
    stop = threading.Event()

    def work(number):
        while not stop.is_set():
            sim.step()
            if number == 1:
                sim.density.sum()
                sim.get_normalized_density()

    workers = [threading.Thread(target=work, args=(n,)) for n in range(threads)]
    for worker in workers:
        worker.start()
    hung, failed = 0, []
    try:
        for _ in range(forks):
            time.sleep(0.003)
            pid = os.fork()
            if pid == 0:
                sim.step()
                counts = np.zeros((300, 300), dtype=np.int32)
                np.add.at(counts, tuple(np.trunc(sim.contamination_position).astype(np.int64)), 1)
                os._exit(0 if np.array_equal(counts, sim.density) and sim.particle_ids.size == sim.contamination_position.shape[1] else 3)
            deadline = time.monotonic() + bound
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    if os.waitstatus_to_exitcode(status) != 0:
                        failed.append(os.waitstatus_to_exitcode(status))
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    hung += 1
                    break
                time.sleep(0.01)
    finally:
        stop.set()
        for worker in workers:
            worker.join()
    print(f"failed {failed}")
    print(f"hung {hung} of {forks}")
    sys.exit(1 if hung or failed else 0)
    """
)


@pytest.mark.parametrize("threads", [1, 2])
def test_a_child_forked_during_calls_in_other_threads_goes_on_with_the_simulator(threads):
    result = subprocess.run([sys.executable, "-c", SCRIPT, str(threads), str(FORKS), "20"], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"hung 0 of {FORKS}" in result.stdout
