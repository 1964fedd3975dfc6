"""The fields of a simulator's snapshot (the bytes of __getstate__), read and
written back, so that tests can change one field of a real snapshot and see
the restore refuse it.

The layout, in the processor's byte order: a header; the map (file path and
name as length-prefixed text, the delimiter, cols and rows, the cells as a
matrix); nine doubles; the 5 x 5 kernel; five int32 (sources, cap, fuel,
seed, step count); the emission accumulator (float32); four flags (a byte
each); the next particle id (int64); the search work (uint64); the
generator's 624 words and index; then eight matrices, each as int64 rows,
int64 cols and its elements column by column.
"""

import struct

import numpy as np

HEADER = b"pelagrin simulator snapshot\0"
SCALARS = [
    ("byte_order", "I"), ("layout", "I"),
    ("filepath", "text"), ("name", "text"), ("delimiter", "c"), ("map_cols", "i"), ("map_rows", "i"),
    ("map", np.int32),
    *[(name, "d") for name in ("dt", "kw", "kc", "gamma", "flow", "kernel_sigma", "kernel_sum",
                               "current_amplitude", "current_exponent")],
    ("kernel", "25d"),
    *[(name, "i") for name in ("number_of_sources", "max_contamination_value", "source_fuel", "random_seed",
                               "step_count")],
    ("emission_accumulator", "f"),
    *[(name, "B") for name in ("initiated", "triangular", "follow_particles", "tally_every_move")],
    ("next_particle_id", "q"), ("cell_search_work", "Q"), ("generator_state", "624I"), ("generator_index", "I"),
    ("source_points", np.int32), ("contamination_position", np.float64), ("particle_ids", np.int64),
    ("entry_steps", np.int32), ("density", np.int32), ("v", np.float64), ("u", np.float64),
    ("wind_speed", np.float64),
]
FIELDS = [name for name, _ in SCALARS]


def parse(data):
    """The fields of a snapshot, as a dict: numbers, bytes for text, and for a
    matrix a tuple (rows, cols, elements as a 1-D array)."""
    assert data.startswith(HEADER)
    at = len(HEADER)
    fields = {}
    for name, kind in SCALARS:
        if kind == "text":
            (size,) = struct.unpack_from("=Q", data, at)
            fields[name] = data[at + 8:at + 8 + size]
            at += 8 + size
        elif isinstance(kind, str):
            values = struct.unpack_from("=" + kind, data, at)
            fields[name] = values[0] if len(values) == 1 else values
            at += struct.calcsize("=" + kind)
        else:
            rows, cols = struct.unpack_from("=qq", data, at)
            at += 16
            count = rows * cols
            fields[name] = (rows, cols, np.frombuffer(data, kind, count, at).copy())
            at += count * np.dtype(kind).itemsize
    assert at == len(data)
    return fields


def build(fields):
    """The snapshot bytes of `fields` (as parse gives them, changed or not)."""
    out = [HEADER]
    for name, kind in SCALARS:
        value = fields[name]
        if kind == "text":
            out += [struct.pack("=Q", len(value)), value]
        elif isinstance(kind, str):
            out.append(struct.pack("=" + kind, *(value if isinstance(value, tuple) else (value,))))
        else:
            rows, cols, elements = value
            out += [struct.pack("=qq", rows, cols), np.asarray(elements, kind).tobytes()]
    return b"".join(out)


def matrix(values, dtype):
    """A field's matrix from a 2-D array (stored column by column)."""
    values = np.asarray(values, dtype)
    return (values.shape[0], values.shape[1], values.ravel(order="F"))


def changed(data, **changes):
    """The snapshot `data` with some fields replaced."""
    fields = parse(data)
    fields.update(changes)
    return build(fields)
