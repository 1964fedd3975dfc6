"""Reading map files: delimiters, layout, what is skipped, what is refused, and the missing-file notice.

A file is judged by the simulator it builds: it must behave exactly like one built from the matrix
whose element (line, field) is the value written there (see the `fingerprint` fixture).
"""

import re

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import pelagrin

Simulator = pelagrin.pelagrin

# Slow enough that particles stay on small maps for a few steps; seeded, so nothing is printed.
RUN = dict(_dt=1.0, _gamma=0.5, _flow=2.0, _number_of_sources=2, _max_contamination_value=3, _random_seed=4)

# Three lines of four fields, with land of several values.
SEA = [[1, 0, 1, 2], [0, 1, 1, 1], [1, 1, -1, 0]]


def red_notice(name):
    return f'\x1b[1;31mmap "{name}" does not exist\x1b[0m\n'


READ_AS_SEA = [
    pytest.param("1,0,1,2\n0,1,1,1\n1,1,-1,0\n", id="comma"),
    pytest.param("1;0;1;2\n0;1;1;1\n1;1;-1;0\n", id="semicolon"),
    pytest.param("1 0 1 2\n0 1 1 1\n1 1 -1 0\n", id="space"),
    pytest.param("1, 0, 1, 2\n0, 1, 1, 1\n1, 1, -1, 0\n", id="comma-and-space"),
    pytest.param("1; 0; 1; 2\n0; 1; 1; 1\n1; 1; -1; 0\n", id="semicolon-and-space"),
    pytest.param("  1,0,1,2\n\t0,1,1,1\n 1,1,-1,0\n", id="leading-white-space"),
    pytest.param("+1,0,+1,2\n0,1,1,1\n1,1,-1,0\n", id="plus-signs"),
    pytest.param("1,0,1,2,\n0,1,1,1,\n1,1,-1,0,\n", id="trailing-comma"),
    pytest.param("1 0 1 2 \n0 1 1 1 \n1 1 -1 0 \n", id="trailing-space"),
    pytest.param("1;0;1;2;\n0;1;1;1;\n1;1;-1;0;\n", id="trailing-semicolon"),
    pytest.param("1,0,1,2\n0,1,1,1\n1,1,-1,0", id="no-final-newline"),
    pytest.param("1,0,1,2\n\n\n0,1,1,1\n1,1,-1,0\n\n\n", id="blank-lines"),
    pytest.param("1,0,1,2\n   \n\t\n0,1,1,1\n \n1,1,-1,0\n", id="white-space-lines"),
    pytest.param("1,0,1,2\n# shoal ahead\n0,1,1,1\nend\n1,1,-1,0\n", id="text-lines"),
    pytest.param("1,0,1,2 # sea\n0,1,1,1 # more sea\n1,1,-1,0,# coast\n", id="comments-after-values"),
    pytest.param("1 0 1 2\n0 1 1 1 # sea\n1 1 -1 0\n", id="comment-after-space-values"),
    pytest.param("1,0,1,2\r\n\r\n0,1,1,1\r\n1,1,-1,0\r\n", id="crlf"),
    pytest.param("1 0 1 2 \r\n0 1 1 1 \r\n1 1 -1 0 \r\n", id="crlf-after-trailing-space"),
]


@pytest.mark.parametrize("text", READ_AS_SEA)
def test_file_builds_the_simulator_of_its_matrix(text, write_map, tmp_path, fingerprint, assert_same):
    from_file = Simulator(write_map(tmp_path, text), **RUN)
    assert from_file.x.shape == (4, 3)
    assert_same(fingerprint(from_file), fingerprint(Simulator(np.array(SEA, dtype=np.int32), **RUN)))


@pytest.mark.parametrize(
    "text, lines",
    [
        # The delimiter is the first of ',', ' ' and ';' right after an integer; reading a line
        # stops where the rest does not parse, so '0,1' after a ';' only gives its 0.
        pytest.param("1;0,1\n1;1,0\n", [[1, 0], [1, 1]], id="semicolon-before-comma"),
        pytest.param("1,0;1\n0,1;0\n", [[1, 0], [0, 1]], id="comma-before-semicolon"),
        pytest.param(
            "2147483647,-2147483648,1\n1,1,0\n", [[2147483647, -2147483648, 1], [1, 1, 0]], id="int32-limits"
        ),
    ],
)
def test_file_builds_the_simulator_of_these_values(text, lines, write_map, tmp_path, fingerprint, assert_same):
    from_file = Simulator(write_map(tmp_path, text), **RUN)
    assert_same(fingerprint(from_file), fingerprint(Simulator(np.array(lines, dtype=np.int32), **RUN)))


def test_lines_become_x_and_fields_become_y(write_map, tmp_path):
    lines = [[1, 1, 0, 2, 1, -1], [0, 1, 1, 1, 0, 1], [1, 0, 0, 1, 1, 1], [2, 1, 1, 0, 1, 0]]
    text = "".join(",".join(map(str, line)) + "\n" for line in lines)
    cap = 4
    rows, cols = np.indices((6, 4))
    xs, ys = np.meshgrid(np.arange(4), np.arange(6), indexing="ij")
    one_per_cell = np.stack([xs.ravel() + 0.5, ys.ravel() + 0.5])
    # Indexed (x, y) = (line, field): a count of one reads 1 / cap on the cells holding 1, and only there.
    visitable = np.where(np.array(lines) == 1, 1 / cap, 0.0)
    for cells in (write_map(tmp_path, text), np.array(lines, dtype=np.int32)):
        sim = Simulator(cells, _max_contamination_value=cap, _random_seed=2)
        assert sim.x.shape == sim.y.shape == (6, 4)
        np.testing.assert_array_equal(sim.x, cols)
        np.testing.assert_array_equal(sim.y, rows)
        sim.reset(_contamination_position=one_per_cell)
        np.testing.assert_array_equal(sim.get_normalized_density(False), visitable, strict=True)


@pytest.mark.parametrize(
    "shape, grid_shape",
    [
        pytest.param((3, 0), (0, 3), id="no-columns"),
        pytest.param((0, 4), (4, 0), id="no-rows"),
        pytest.param((0, 0), (0, 0), id="nothing"),
        pytest.param((2, 5), (5, 2), id="no-visitable-cell"),
    ],
)
def test_matrix_of_any_shape_builds(shape, grid_shape):
    sim = Simulator(np.zeros(shape, dtype=np.int32), _random_seed=1)
    assert sim.x.shape == sim.y.shape == grid_shape


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("1,1\n1,1,1\n", id="longer-line"),
        pytest.param("1,0\n1,0\n1,0 1\n", id="space-adds-a-value"),
        pytest.param("1;0\n1 0 1\n", id="white-space-always-separates"),
        pytest.param("1\t0;1,1\n", id="tab-inside-first-piece"),
    ],
)
def test_line_with_too_many_values_is_out_of_range(text, write_map, tmp_path):
    with pytest.raises(IndexError, match=r"\Ainvalid vector subscript\Z"):
        Simulator(write_map(tmp_path, text), _random_seed=1)


@pytest.mark.parametrize(
    "text, message",
    [
        pytest.param("1,1,1\n1,1\n", "map line 2 has 2 values when it should have 3", id="short-line"),
        pytest.param("1,1,1\n\n# x\n1,1\n", "map line 4 has 2 values when it should have 3", id="counts-every-line"),
        pytest.param("1,,0\n1,1,0\n", "map line 1 has 1 values when it should have 3", id="empty-piece"),
        pytest.param(" 1 0\n 1 0\n", "map line 1 has 2 values when it should have 3", id="leading-space"),
        pytest.param("1  0\n1  0\n", "map line 1 has 2 values when it should have 3", id="double-space"),
        pytest.param("1,0 ,1\n1,0,1\n", "map line 1 has 2 values when it should have 3", id="space-before-comma"),
        pytest.param("1 ,0\n1 ,0\n", "map line 1 has 1 values when it should have 2", id="space-before-first-comma"),
        pytest.param("1,1,1\n1,0.5,1\n", "map line 2 has 2 values when it should have 3", id="decimal"),
        pytest.param("1,1,1\n1,2147483648,1\n", "map line 2 has 1 values when it should have 3", id="above-int32"),
        pytest.param("1,1,1\n1,-2147483649,1\n", "map line 2 has 1 values when it should have 3", id="below-int32"),
        pytest.param("1,1,1\n9999999999,1,1\n", "map line 2 has 0 values when it should have 3", id="starts-above-int32"),
        pytest.param("1,1\n1 sea\n", "map line 2 has 1 values when it should have 2", id="text-after-a-value"),
    ],
)
def test_line_with_too_few_values_is_refused(text, message, write_map, tmp_path, capfd):
    with pytest.raises(RuntimeError, match=rf"\A{re.escape(message)}\Z"):
        Simulator(write_map(tmp_path, text), _random_seed=1)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("1\t0\t1\n1\t0\t1\n", id="tabs"),
        pytest.param("7\n8\n9\n", id="single-field"),
        pytest.param("", id="empty-file"),
        pytest.param("\n1,0,1\n", id="blank-first-line"),
        pytest.param("x,y,z\n1,0,1\n", id="header-line"),
        pytest.param("# sea\n1,0,1\n", id="comment-first"),
        pytest.param(",1,0\n1,1,0\n", id="leading-comma"),
    ],
)
def test_first_line_without_delimiter_is_refused(text, write_map, tmp_path):
    with pytest.raises(RuntimeError, match=r"\ACould not recognise delimiter in map\Z"):
        Simulator(write_map(tmp_path, text), _random_seed=1)


@pytest.mark.parametrize(
    "path, name",
    [
        pytest.param("dir/name.csv", "name.csv", id="relative"),
        pytest.param("{tmp}/gone/name.csv", "name.csv", id="absolute"),
        pytest.param("a/b/c/name.csv", "name.csv", id="deep"),
        pytest.param("name.csv", "name.csv", id="bare"),
        pytest.param("dir\\name.csv", "dir\\name.csv", id="backslashes-only"),
        pytest.param("a\\b/name.csv", "name.csv", id="backslash-then-slash"),
        pytest.param("nodir/", "", id="trailing-slash"),
        pytest.param("dir/hav-\u00f8.csv", "hav-\u00f8.csv", id="non-ascii"),
        pytest.param(b"dir/name.csv", "name.csv", id="bytes"),
    ],
)
def test_missing_file_prints_its_name_in_red_then_raises(path, name, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    if isinstance(path, str):
        path = path.format(tmp=tmp_path)
    # The default seed (-1) would print its own notice, but the map comes first.
    with pytest.raises(RuntimeError, match=r"\ACould not open file\Z"):
        Simulator(path)
    captured = capfd.readouterr()
    assert captured.out == red_notice(name)
    assert captured.err == ""


@st.composite
def written_maps(draw):
    """A matrix of cells and one of the many ways of writing it as a map file."""
    fields = draw(st.integers(2, 6))
    lines = draw(st.lists(st.lists(st.sampled_from([-1, 0, 1, 2, 7]), min_size=fields, max_size=fields), min_size=1, max_size=7))
    delimiter = draw(st.sampled_from([",", ";", " "]))
    separator = delimiter + (" " if delimiter != " " and draw(st.booleans()) else "")
    trailing = delimiter if draw(st.booleans()) else ""
    newline = draw(st.sampled_from(["\n", "\r\n"]))
    text = ""
    for number, line in enumerate(lines):
        text += separator.join(map(str, line)) + trailing
        if number > 0 and draw(st.booleans()):
            text += " # note"
        text += newline
        text += draw(st.sampled_from(["", newline, "  " + newline, "# land" + newline]))
    if draw(st.booleans()):
        text = text.rstrip("\r\n")
    return np.array(lines, dtype=np.int32), text


@settings(max_examples=40, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(map_and_text=written_maps())
def test_any_well_formed_file_reads_as_its_matrix(map_and_text, tmp_path_factory, fingerprint, assert_same):
    cells, text = map_and_text
    assume((cells == 1).any())
    path = tmp_path_factory.mktemp("written") / "map.txt"
    path.write_bytes(text.encode())
    from_file = Simulator(str(path), **RUN)
    assert from_file.x.shape == cells.T.shape
    assert_same(fingerprint(from_file), fingerprint(Simulator(cells, **RUN)))


def test_a_map_file_rewritten_at_once_is_read_anew_and_a_changed_grid_stays_the_callers(tmp_path):
    from pelagrin_spill.io.map_file import write_map
    from pelagrin_spill.maps.spill_map import load_map

    path = tmp_path / "map.csv"
    first = np.ones((6, 4), dtype=np.int32)
    second = first.copy()
    second[2, 1] = 0  # the same size, written within the same tick of the file system's clock
    write_map(path, first)
    loaded = load_map(path).grid
    loaded[0, 0] = 0
    assert np.array_equal(load_map(path).grid, first)
    write_map(path, second)
    assert np.array_equal(load_map(path).grid, second)
