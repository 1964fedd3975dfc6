"""Reading and writing map files, and the default map shipped with the package.

A map file holds one line per x (west to east) and one integer field per y
(south to north), separated by ',', ';' or spaces: the simulator's own file
layout, in which line number is x and field number is y. Value 1 is sea,
anything else is land. In memory a map is an int32 array ``grid[x, y]`` of
shape (W, H), which is also the matrix form the simulator accepts.
"""

from __future__ import annotations

import re
from importlib import resources
from pathlib import Path

import numpy as np

from pelagrin_cli.errors import CliError

SEA = 1
LAND = 0

# The same three separators the simulator's loader recognises; runs of them
# are tolerated so hand-edited files with ", " still read.
_SEPARATORS = re.compile(r"[,; \t]+")

DEFAULT_MAP_NAME = "default_map.csv"


def default_map_path() -> Path:
    """Path of the map installed with the package (a copy of an example map)."""
    return Path(str(resources.files("pelagrin_cli") / "data" / DEFAULT_MAP_NAME))


def read_map(path: str | Path) -> np.ndarray:
    """Parse a map file into an int32 ``grid[x, y]``; raise CliError on any defect.

    The simulator's own loader tolerates ragged or garbled lines in ways that
    silently change the map, so a file is checked strictly here first.
    """
    path = Path(path)
    if not path.exists():
        raise CliError(f"map file {path} does not exist")
    if path.is_dir():
        raise CliError(f"map file {path} is a directory")
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise CliError(f"cannot read map file {path}: {error}") from None

    lines: list[list[int]] = []
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip(" ,;\t")
        if not stripped:
            continue
        fields = _SEPARATORS.split(stripped)
        try:
            values = [int(field) for field in fields]
        except ValueError:
            bad = next(f for f in fields if not _is_int(f))
            raise CliError(f"map file {path} line {number}: {bad!r} is not an integer") from None
        if lines and len(values) != len(lines[0]):
            raise CliError(
                f"map file {path} line {number} has {len(values)} values, the first line has {len(lines[0])}"
            )
        lines.append(values)
    if not lines:
        raise CliError(f"map file {path} holds no values")
    try:
        return np.array(lines, dtype=np.int32)
    except OverflowError:
        raise CliError(f"map file {path} holds a value outside the 32-bit range") from None


def write_map(path: str | Path, grid: np.ndarray) -> None:
    """Write ``grid[x, y]`` as one comma-separated line per x."""
    rows = (",".join(str(int(v)) for v in line) for line in np.asarray(grid))
    Path(path).write_text("\n".join(rows) + "\n", encoding="utf-8")


def require_sea(grid: np.ndarray, name: str) -> int:
    """Number of sea cells; a map without any cannot hold a spill, so refuse it."""
    sea = int(np.count_nonzero(grid == SEA))
    if sea == 0:
        raise CliError(f"map {name} has no sea cell (no value {SEA}); nothing can drift on it")
    return sea


def _is_int(text: str) -> bool:
    try:
        int(text)
    except ValueError:
        return False
    return True
