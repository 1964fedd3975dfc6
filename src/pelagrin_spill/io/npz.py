"""Compressed NPZ files that are byte-identical for identical content.

``numpy.savez_compressed`` stamps every member with the current time, so two
runs with the same seed would differ in bytes; here every member gets a fixed
date. The per-step density of a long run is streamed into its member step by
step instead of being held in memory whole.
"""

from __future__ import annotations

import json
import zipfile
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any

import numpy as np

_FIXED_DATE = (1980, 1, 1, 0, 0, 0)


def _member(name: str) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name + ".npy", date_time=_FIXED_DATE)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    return info


class NpzWriter:
    """Writes members one after the other; readable with ``numpy.load``."""

    def __init__(self, path: Path) -> None:
        self.path = Path(path)
        self._zip = zipfile.ZipFile(self.path, "w", compression=zipfile.ZIP_DEFLATED)

    def add(self, name: str, array: Any) -> None:
        with self._zip.open(_member(name), "w", force_zip64=True) as member:
            np.lib.format.write_array(member, np.asanyarray(array), allow_pickle=False)

    def add_json(self, name: str, record: dict[str, Any]) -> None:
        """A dictionary as a 0-d string array: ``json.loads(str(npz[name]))``."""
        self.add(name, np.array(json.dumps(record, sort_keys=True)))

    @contextmanager
    def stream(self, name: str, shape: tuple[int, ...], dtype: Any) -> Iterator[Any]:
        """Yields ``write(block)``; the blocks must fill ``shape`` in C order."""
        dtype = np.dtype(dtype)
        header = {"descr": np.lib.format.dtype_to_descr(dtype), "fortran_order": False, "shape": shape}
        with self._zip.open(_member(name), "w", force_zip64=True) as member:
            np.lib.format.write_array_header_2_0(member, header)

            def write(block: np.ndarray) -> None:
                member.write(np.ascontiguousarray(block, dtype=dtype).tobytes())

            yield write

    def close(self) -> None:
        self._zip.close()


class NoNpz:
    """Takes an NpzWriter's calls and keeps nothing: a run whose results stay in memory."""

    def add(self, name: str, array: Any) -> None:
        pass

    def add_json(self, name: str, record: dict[str, Any]) -> None:
        pass

    @contextmanager
    def stream(self, name: str, shape: tuple[int, ...], dtype: Any) -> Iterator[Any]:
        yield lambda block: None

    def close(self) -> None:
        pass
