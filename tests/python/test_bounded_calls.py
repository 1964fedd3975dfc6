"""Every call ends, in time and memory in proportion to what it is given.

Each case runs in a fresh interpreter, so that a call that would never return, flood standard output
or take gigabytes fails the test quickly instead of stalling or starving the suite: the run is cut
off as soon as it prints more lines than the case allows, and after a generous time bound whose only
job is to catch a hang.
"""

import queue
import subprocess
import sys
import textwrap
import threading
import time

import pytest

SPAWNED_OUTSIDE = "something really bad happened with simulator, particle spawned outside map"
HANG_BOUND_SECONDS = 60


def run_bounded(code, max_lines):
    """Runs `code` in a new interpreter and returns its standard output as lines; fails the test
    as soon as it prints more than `max_lines` lines, or after HANG_BOUND_SECONDS."""
    command = [sys.executable, "-c", textwrap.dedent(code)]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in child.stdout] + [lines.put(None)])
        reader.start()
        printed, verdict = [], None
        deadline = time.monotonic() + HANG_BOUND_SECONDS
        while verdict is None:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                verdict = f"still running after {HANG_BOUND_SECONDS} s"
                break
            if line is None:
                break
            printed.append(line.rstrip("\n"))
            if len(printed) > max_lines:
                verdict = f"printed more than {max_lines} lines"
        child.kill()
        reader.join()
        errors = child.stderr.read()
        status = child.wait()
    if verdict is not None:
        pytest.fail(f"{verdict}; last lines: {printed[-3:]}")
    assert status == 0, errors
    return printed


# One source in the middle of a 3 x 3 sea and two steps. A jitter of up to 2e9 cells sends every
# spawn (and the first particle) off the map; with none, every spawn lands on the source.
EMISSION = """
    import numpy as np
    import pelagrin

    sim = pelagrin.pelagrin(np.ones((3, 3), np.int32), _dt={dt}, _kw=0.0, _kc=0.0, _gamma={gamma},
                            _flow=float("{flow}"), _number_of_sources=1, _max_contamination_value=100000,
                            _source_fuel=1000, _random_seed=1)
    sim.reset(_source_points_pos=np.array([[1], [1]], np.int32))
    for _ in range(2):
        sim.step()
    print("particles", sim.contamination_position.shape[1], "density", sim.density.sum(), flush=True)
"""


@pytest.mark.parametrize(
    ("dt", "gamma", "flow", "expected"),
    [
        # Owed particles that subtracting 1 no longer lowers: 1e8, an accumulator of exactly
        # 2^24 + 4 (a tie that rounds back up), and infinity. One attempt per step, then the
        # source rests until the next step.
        pytest.param(1.0, 1e9, 1e8, [SPAWNED_OUTSIDE] * 2 + ["particles 0 density 0"], id="1e8-owed"),
        pytest.param(1.0, 1e9, 2.0**24 + 4, [SPAWNED_OUTSIDE] * 2 + ["particles 0 density 0"], id="2^24+4-owed"),
        pytest.param(1.0, 1e9, float("inf"), [SPAWNED_OUTSIDE] * 2 + ["particles 0 density 0"], id="infinite-flow"),
        # dt < 0 and flow < 0: each subtraction moves the accumulator away from the threshold.
        pytest.param(-1.0, 1e9, -3.0, [SPAWNED_OUTSIDE] * 2 + ["particles 0 density 0"], id="negative-dt-and-flow"),
        # Unchanged: spawns outside that lower the accumulator (5 -> 1, then 6 -> 1), and
        # emission that spends fuel however much is owed.
        pytest.param(1.0, 1e9, 5.0, [SPAWNED_OUTSIDE] * 9 + ["particles 0 density 0"], id="accumulator-falls"),
        pytest.param(1.0, 0.0, 1e8, ["particles 1001 density 1001"], id="1e8-owed-spawns-inside"),
    ],
)
def test_emission_of_one_source_in_one_step_always_ends(dt, gamma, flow, expected):
    assert run_bounded(EMISSION.format(dt=dt, gamma=gamma, flow=flow), max_lines=len(expected)) == expected


def test_a_search_on_a_long_strip_without_room_ends_at_once():
    # The only sea cell of a 60,000 x 1 strip holds two particles under a cap of 1: each move
    # searches for room that does not exist. Visiting every ring's square would take about a day.
    printed = run_bounded(
        """
        import numpy as np
        import pelagrin

        strip = np.zeros((60000, 1), np.int32)
        strip[30000, 0] = 1
        sim = pelagrin.pelagrin(strip, _gamma=0.0, _kw=0.0, _kc=0.0, _number_of_sources=1,
                                _max_contamination_value=1, _source_fuel=0, _random_seed=1)
        sim.reset(_contamination_position=np.array([[30000.5, 30000.25], [0.5, 0.75]]))
        sim.step()
        print("density", sim.density[30000, 0], flush=True)
        """,
        max_lines=3,
    )
    assert printed == ["looked for too long"] * 2 + ["density 2"]


def test_maps_without_cells_size_nothing_from_their_extents():
    # Extents of 2^31 - 1 with no cells once took 26 s and 8 GB. Extents of 2^24 come first: they
    # show the fault in a fraction of a second, and stop the run before the large ones could.
    printed = run_bounded(
        """
        import resource

        import numpy as np
        import pelagrin

        def peak_kib():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

        before = peak_kib()
        for shape in [(2**24, 0), (0, 2**24), (2**31 - 1, 0), (0, 2**31 - 1)]:
            sim = pelagrin.pelagrin(np.zeros(shape, np.int32), _number_of_sources=0, _random_seed=1)
            sim.reset()
            sim.step()
            assert sim.get_normalized_density().shape == shape
            assert sim.get_normalized_density(False).shape == shape
            assert sim.x.shape == shape[::-1] and sim.density.shape == shape
            assert peak_kib() - before < 32 * 1024, f"{shape}: the peak grew by {peak_kib() - before} KiB"
        print("done", flush=True)
        """,
        max_lines=1,
    )
    assert printed == ["done"]


NOT_TEXT_BYTES = 16 * 2**20


@pytest.mark.parametrize(
    ("start", "message"),
    [
        pytest.param(b"", "Could not recognise delimiter in map", id="nul-bytes-only"),
        pytest.param(b"x", "Could not recognise delimiter in map", id="text-without-integer"),
        pytest.param(b"1,0", "map line 1 holds a NUL byte: the file is not text", id="map-values-then-nul"),
        pytest.param(b"1,0\n0,1\n", "map line 3 holds a NUL byte: the file is not text", id="map-lines-then-nul"),
    ],
)
def test_a_map_file_that_is_not_text_is_refused_at_its_first_bytes(start, message, tmp_path):
    # 16 MiB without a newline, which used to be read whole into one line (/dev/zero: 8 GB).
    path = tmp_path / "binary.map"
    path.write_bytes(start + (b"x" if start == b"x" else b"\0") * NOT_TEXT_BYTES)
    printed = run_bounded(
        f"""
        import resource

        import pelagrin

        def peak_kib():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

        before = peak_kib()
        for path in [{str(path)!r}, "/dev/zero"]:
            try:
                pelagrin.pelagrin(path, _random_seed=1)
            except RuntimeError as error:
                print(error, flush=True)
            assert peak_kib() - before < 4 * 1024, f"{{path}}: the peak grew by {{peak_kib() - before}} KiB"
        """,
        max_lines=2,
    )
    assert printed == [message, "Could not recognise delimiter in map"]


def test_a_map_line_too_long_for_memory_raises_memory_error(tmp_path):
    # A first line of 64 MiB of map values, in a process allowed 16 MiB more address space than it
    # has: the allocation that fails must surface, not pass for a line without a delimiter.
    path = tmp_path / "long_line.csv"
    path.write_bytes(b"1," * (32 * 2**20))
    printed = run_bounded(
        f"""
        import resource
        from pathlib import Path

        import pelagrin

        # The sanitizers reserve address space by the terabyte: no limit can be set under them.
        if "libasan" in Path("/proc/self/maps").read_text():
            print("sanitized", flush=True)
            raise SystemExit
        mapped = int(Path("/proc/self/status").read_text().split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 16 * 2**20, resource.RLIM_INFINITY))
        try:
            pelagrin.pelagrin({str(path)!r}, _random_seed=1)
        except MemoryError:
            print("MemoryError", flush=True)
        """,
        max_lines=1,
    )
    if printed == ["sanitized"]:
        pytest.skip("address space cannot be limited under the sanitizers")
    assert printed == ["MemoryError"]


def test_a_thin_map_costs_a_few_bytes_per_cell(tmp_path):
    # A map of one line (or a matrix of one row) has as many map rows as cells; a list per map row
    # cost about 64 bytes a cell on top of the 30 to 40 that the input, its copies, the index grids
    # and the smoothing mask take. 2^20 cells, read from a file and from a matrix.
    path = tmp_path / "one_line.csv"
    path.write_bytes(b"1," * 2**20 + b"\n")
    printed = run_bounded(
        f"""
        import resource

        import numpy as np
        import pelagrin

        def peak_kib():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

        cells = 2**20
        before = peak_kib()
        for source in [{str(path)!r}, np.ones((1, cells), np.int32)]:
            sim = pelagrin.pelagrin(source, _number_of_sources=0, _random_seed=1)
            assert sim.x.shape == (cells, 1)
            del sim
        per_cell = (peak_kib() - before) * 1024 / cells
        assert per_cell < 64, f"{{per_cell:.1f}} bytes a cell"
        print("done", flush=True)
        """,
        max_lines=1,
    )
    assert printed == ["done"]
